// The record binder against hand-written code on the plain document model, on the same records:
// writing (build the document from the structs and dump it) and reading (parse, then take every
// member out by hand).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "ratio.h"

namespace {

const bool kGoals = (bench::Goal("json_write", 1.5), bench::Goal("json_read", 1.5), true);

struct Watch {
  std::string path;
  std::string realtime;
  bool check_all = false;
  std::int64_t recursion_level = 0;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("path", &Watch::path), Field("realtime", &Watch::realtime),
                      Field("check_all", &Watch::check_all),
                      Field("recursion_level", &Watch::recursion_level)};
  }
};

struct Agent {
  std::string name;
  std::string ip;
  std::int64_t id = 0;
  std::uint32_t port = 0;
  double load = 0;
  bool active = false;
  std::string os;
  std::vector<std::string> tags;
  std::vector<Watch> watch;
  std::map<std::string, std::string> settings;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("name", &Agent::name),         Field("ip", &Agent::ip),
                      Field("id", &Agent::id),             Field("port", &Agent::port),
                      Field("load", &Agent::load),         Field("active", &Agent::active),
                      Field("os", &Agent::os),             Field("tags", &Agent::tags),
                      Field("watch", &Agent::watch),       Field("settings", &Agent::settings)};
  }
};

const std::vector<Agent>& Agents() {
  static const std::vector<Agent> agents = [] {
    std::vector<Agent> list;
    std::uint32_t seed = 2024;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 1000; ++i) {
      Agent a;
      a.name = "web-" + std::to_string(i) + ".example.org";
      a.ip = "10." + std::to_string(next() % 256) + "." + std::to_string(next() % 256) + "." +
             std::to_string(i % 256);
      a.id = 1000 + i;
      a.port = 1514 + next() % 4;
      a.load = static_cast<double>(next() % 10000) / 137.0;
      a.active = next() % 3 != 0;
      a.os = i % 5 == 0 ? "Ubuntu 22.04 \"jammy\" <LTS>" : "CentOS Linux 7 (Core)";
      for (unsigned t = 0; t < next() % 4; ++t) a.tags.push_back("tag" + std::to_string(t));
      for (unsigned w = 0; w < 1 + next() % 3; ++w) {
        a.watch.push_back({"/var/www/site" + std::to_string(w) + "/public_html", "yes", w % 2 == 0,
                           static_cast<std::int64_t>(w)});
      }
      a.settings = {{"enable", "true"}, {"quarantine_path", "/var/quv/data/suspicious/"},
                    {"freshclam_feed_type", "morvane"}};
      list.push_back(std::move(a));
    }
    return list;
  }();
  return agents;
}

nlohmann::json ByHand(const std::vector<Agent>& agents) {
  nlohmann::json list = nlohmann::json::array();
  for (const Agent& a : agents) {
    nlohmann::json watch = nlohmann::json::array();
    for (const Watch& w : a.watch) {
      watch.push_back({{"path", w.path},
                       {"realtime", w.realtime},
                       {"check_all", w.check_all},
                       {"recursion_level", w.recursion_level}});
    }
    list.push_back({{"name", a.name},
                    {"ip", a.ip},
                    {"id", a.id},
                    {"port", a.port},
                    {"load", a.load},
                    {"active", a.active},
                    {"os", a.os},
                    {"tags", a.tags},
                    {"watch", std::move(watch)},
                    {"settings", a.settings}});
  }
  return list;
}

std::vector<Agent> FromHand(const nlohmann::json& list) {
  std::vector<Agent> agents;
  agents.reserve(list.size());
  for (const auto& j : list) {
    Agent a;
    a.name = j.at("name").get<std::string>();
    a.ip = j.at("ip").get<std::string>();
    a.id = j.at("id").get<std::int64_t>();
    a.port = j.at("port").get<std::uint32_t>();
    a.load = j.at("load").get<double>();
    a.active = j.at("active").get<bool>();
    a.os = j.at("os").get<std::string>();
    a.tags = j.at("tags").get<std::vector<std::string>>();
    for (const auto& w : j.at("watch")) {
      a.watch.push_back({w.at("path").get<std::string>(), w.at("realtime").get<std::string>(),
                         w.at("check_all").get<bool>(), w.at("recursion_level").get<std::int64_t>()});
    }
    a.settings = j.at("settings").get<std::map<std::string, std::string>>();
    agents.push_back(std::move(a));
  }
  return agents;
}

const std::string& Document() {
  static const std::string text = *core::json::Write(Agents());
  return text;
}

void WriteBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string out = ByHand(Agents()).dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Document().size()));
}

void WriteOurs(benchmark::State& state) {
  // Same work: both texts hold the same document.
  if (nlohmann::json::parse(*core::json::Write(Agents())) != ByHand(Agents())) {
    state.SkipWithError("the documents differ");
    return;
  }
  for (auto _ : state) {
    auto out = core::json::Write(Agents());
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Document().size()));
}

void ReadBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Agent> agents = FromHand(nlohmann::json::parse(Document()));
    benchmark::DoNotOptimize(agents.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Document().size()));
}

void ReadOurs(benchmark::State& state) {
  // Same work: both give the same records.
  auto ours = core::json::Parse<std::vector<Agent>>(Document());
  if (!ours || !core::json::Equal(*ours, FromHand(nlohmann::json::parse(Document())))) {
    state.SkipWithError("the records differ");
    return;
  }
  for (auto _ : state) {
    auto agents = core::json::Parse<std::vector<Agent>>(Document());
    benchmark::DoNotOptimize(agents->data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Document().size()));
}

BENCHMARK(WriteBaseline)->Name("json_write/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(WriteOurs)->Name("json_write/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadBaseline)->Name("json_read/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadOurs)->Name("json_read/ours")->Unit(benchmark::kMillisecond);

}  // namespace
