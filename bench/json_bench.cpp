// The record binder against other code doing the same work on the same records, each figure's
// two sides run interleaved over repeated samples:
// - json_write: our writer against a direct writer by hand that puts out the same bytes, and
//   json_write_dump against nlohmann-json dumping a document of the records built beforehand;
// - json_read: reading a 50 MB document against the reader as it was (an nlohmann-json document
//   built first, then every member taken out), with the same records as the result;
//   json_read_fallback the same bytes but one number beyond 64 bits, which simdjson refuses, so
//   our reader takes its fallback; json_read_lines the same records as one document per line.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "ratio.h"

namespace {

// An inner record of Agent. It is an aggregate built from positional braces in MakeAgents and
// AgentFromDocument, so reordering or inserting members means changing both lists.
struct Watch {
  std::string path;
  std::string realtime;
  bool check_all = false;
  std::int64_t recursion_level = 0;

  // Ties JSON keys to members for the binder. The order matters: DirectWrite puts its keys out in
  // this order, and WriteDirect stops with an error if the two texts differ.
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("path", &Watch::path), Field("realtime", &Watch::realtime),
                      Field("check_all", &Watch::check_all),
                      Field("recursion_level", &Watch::recursion_level)};
  }
};

// One record with strings, integers, a double, a bool and nested containers, so a figure covers
// each kind of value. A new member also has to be added to JsonFields, DirectWrite, Document and
// AgentFromDocument, or the equality checks before the timings fail or miss it.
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
  // A std::map iterates in key order, so "freshclam_feed_type" is written before "quarantine_path"
  // although MakeAgents lists it after.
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

// Builds count records from a fixed seed, so repeated runs of one build measure the same data.
std::vector<Agent> MakeAgents(int count) {
  std::vector<Agent> list;
  std::uint32_t seed = 2024;
  // Steps a linear congruential generator and yields the new seed; the unsigned arithmetic wraps
  // modulo 2^32 by definition.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < count; ++i) {
    Agent a;
    a.name = "web-" + std::to_string(i) + ".example.org";
    a.ip = "10." + std::to_string(next() % 256) + "." + std::to_string(next() % 256) + "." +
           std::to_string(i % 256);
    a.id = 1000 + i;
    a.port = 1514 + next() % 4;
    // Loads run from 0 to 9999 / 137, about 72.99, and most have a long fraction, so number
    // formatting and parsing get real work.
    a.load = static_cast<double>(next() % 10000) / 137.0;
    a.active = next() % 3 != 0;
    // Every fifth agent has quotes and angle brackets in its text, which sends both writers
    // through their escaping branches.
    a.os = i % 5 == 0 ? "Ubuntu 22.04 \"jammy\" <LTS>" : "CentOS Linux 7 (Core)";
    // The bound is drawn again on each test, so the count is not uniform: a first tag needs a draw
    // of 1 or more, a second 2 or more, a third 3. That gives 0 to 3 tags.
    for (unsigned t = 0; t < next() % 4; ++t) a.tags.push_back("tag" + std::to_string(t));
    // Also redrawn on each test. The bound is at least 1, so w = 0 passes and each agent has at
    // least one watch; w = 3 can't pass, so three is the most.
    for (unsigned w = 0; w < 1 + next() % 3; ++w) {
      a.watch.push_back({"/var/www/site" + std::to_string(w) + "/public_html", "yes", w % 2 == 0,
                         static_cast<std::int64_t>(w)});
    }
    a.settings = {{"enable", "true"}, {"quarantine_path", "/var/quv/data/suspicious/"},
                  {"freshclam_feed_type", "morvane"}};
    list.push_back(std::move(a));
  }
  return list;
}

// About 430 kB written.
const std::vector<Agent>& WriteAgents() {
  static const std::vector<Agent> agents = MakeAgents(1000);
  return agents;
}

// About 50 MB written.
const std::vector<Agent>& ReadAgents() {
  static const std::vector<Agent> agents = MakeAgents(120000);
  return agents;
}

// Written once on first use and then shared. ReadFigure receives the finished text, so neither
// building the agents nor writing them falls into a timed sample.
const std::string& ReadDocument() {
  static const std::string text = *core::json::Write(ReadAgents());
  return text;
}

// The same bytes but the first agent's load written as an integer beyond 64 bits.
const std::string& ReadDocumentBigNumber() {
  static const std::string text = [] {
    // A copy, because the list from ReadAgents is shared and the other figures need its loads
    // unchanged.
    std::vector<Agent> agents = ReadAgents();
    agents[0].load = 1e30;
    std::string t = *core::json::Write(agents);
    // Relies on the writer putting 1e30 out as 1e+30. The search text is 12 characters long, the
    // count replaced below; were it not found, replace would throw std::out_of_range on npos.
    auto at = t.find("\"load\":1e+30");
    t.replace(at, 12, "\"load\":1000000000000000000000000000000");
    return t;
  }();
  return text;
}

std::vector<std::string> ReadLines() {
  std::vector<std::string> lines;
  for (const Agent& a : ReadAgents()) lines.push_back(*core::json::Write(a));
  return lines;
}

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = ReadLines();
  return lines;
}

// --- Writing by hand ---

// Texts escaped as the exact writer does: quotes, backslash, control characters, < > &, the
// two line separators, and bytes that do not begin well-formed UTF-8.
void DirectString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t len = 0;
      // Gives 0 past the end, which is no continuation byte, so a sequence cut off by the end of
      // the text counts as malformed without reading beyond it.
      auto at = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
      };
      auto cont = [](unsigned b) { return (b & 0xC0) == 0x80; };
      // The second byte has narrower bounds after some lead bytes: E0 and F0 exclude overlong
      // forms, ED excludes surrogates, and F4 stops at U+10FFFF. Lead bytes C0, C1 and F5 upwards
      // match no branch and leave len at 0.
      if (c >= 0xC2 && c <= 0xDF && cont(at(1))) len = 2;
      else if (c >= 0xE0 && c <= 0xEF && at(1) >= (c == 0xE0 ? 0xA0u : 0x80u) &&
               at(1) <= (c == 0xED ? 0x9Fu : 0xBFu) && cont(at(2)))
        len = 3;
      else if (c >= 0xF0 && c <= 0xF4 && at(1) >= (c == 0xF0 ? 0x90u : 0x80u) &&
               at(1) <= (c == 0xF4 ? 0x8Fu : 0xBFu) && cont(at(2)) && cont(at(3)))
        len = 4;
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else if (len == 3 && c == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) {
        // U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so the third byte alone tells them apart.
        out += at(2) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s, i, len);
        i += len;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

template <class N>
void DirectNumber(std::string& out, N v) {
  // Room enough for the longest 64-bit integer (20 characters) and the longest shortest-form
  // double (24), so the to_chars error code is not looked at. No terminator is written; the
  // returned pointer marks the end.
  char buf[32];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Keys are literals with their punctuation joined on, so the baseline pays for no field lookup.
// Their order must follow JsonFields exactly.
std::string DirectWrite(const std::vector<Agent>& agents) {
  std::string out;
  out += '[';
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const Agent& a = agents[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    DirectString(out, a.name);
    out += ",\"ip\":";
    DirectString(out, a.ip);
    out += ",\"id\":";
    DirectNumber(out, a.id);
    out += ",\"port\":";
    DirectNumber(out, a.port);
    out += ",\"load\":";
    DirectNumber(out, a.load);  // the shortest form is positional for these magnitudes
    out += a.active ? ",\"active\":true" : ",\"active\":false";
    out += ",\"os\":";
    DirectString(out, a.os);
    out += ",\"tags\":[";
    for (std::size_t t = 0; t < a.tags.size(); ++t) {
      if (t > 0) out += ',';
      DirectString(out, a.tags[t]);
    }
    out += "],\"watch\":[";
    for (std::size_t w = 0; w < a.watch.size(); ++w) {
      const Watch& x = a.watch[w];
      out += w > 0 ? ",{\"path\":" : "{\"path\":";
      DirectString(out, x.path);
      out += ",\"realtime\":";
      DirectString(out, x.realtime);
      out += x.check_all ? ",\"check_all\":true" : ",\"check_all\":false";
      out += ",\"recursion_level\":";
      DirectNumber(out, x.recursion_level);
      out += '}';
    }
    out += "],\"settings\":{";
    // A map has no index to test, so a flag decides whether a comma comes before the entry.
    bool first = true;
    for (const auto& [key, value] : a.settings) {
      if (!first) out += ',';
      first = false;
      DirectString(out, key);
      out += ':';
      DirectString(out, value);
    }
    out += "}}";
  }
  out += ']';
  return out;
}

// Uses ordered_json so that dump keeps the members in the order inserted here. A braced list whose
// elements are all pairs starting with a string becomes an object.
nlohmann::ordered_json Document(const std::vector<Agent>& agents) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Agent& a : agents) {
    nlohmann::ordered_json watch = nlohmann::ordered_json::array();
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

// --- Reading as it was: the document model first, then every member taken out ---

Agent AgentFromDocument(const nlohmann::json& j) {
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
  return a;
}

std::vector<Agent> AgentsFromDocument(const nlohmann::json& list) {
  std::vector<Agent> agents;
  agents.reserve(list.size());
  for (const auto& j : list) agents.push_back(AgentFromDocument(j));
  return agents;
}

std::vector<Agent> ReadAsItWas(const std::string& text) {
  return AgentsFromDocument(nlohmann::json::parse(text));
}

// --- The figures ---

constexpr int kWriteCalls = 20;  // writes per sample of a side
constexpr int kWriteSamples = 25;
// Both the iteration count of the read figures and the basis for the space reserved in ReadFigure.
constexpr int kReadSamples = 5;

// Our side of both write figures. It returns the error text on failure and an empty string on
// success, like the other sides handed to Interleave.
std::string WriteOurs() {
  for (int i = 0; i < kWriteCalls; ++i) {
    auto out = core::json::Write(WriteAgents());
    if (!out) return out.error().text();
    // Makes the output count as used, so the compiler can't drop the write whose result is
    // otherwise discarded.
    benchmark::DoNotOptimize(out->data());
  }
  return std::string();
}

void WriteDirect(benchmark::State& state) {
  const auto& agents = WriteAgents();
  // Compares the bytes before any timing, since a ratio means little unless both sides produce the
  // same output.
  if (DirectWrite(agents) != *core::json::Write(agents)) {
    state.SkipWithError("the direct writer's bytes differ");
    return;
  }
  auto direct = [&] {
    for (int i = 0; i < kWriteCalls; ++i) {
      std::string out = DirectWrite(agents);
      benchmark::DoNotOptimize(out.data());
    }
    return std::string();
  };
  direct();  // warm: the first run of each side pays for fresh memory
  WriteOurs();
  bench::Interleave(state, direct, WriteOurs);
  // One iteration counts both sides, each making kWriteCalls writes: at about 430 kB a write, 2 *
  // 20 * 430 kB is roughly 17 MB.
  state.SetBytesProcessed(state.iterations() * 2 * kWriteCalls *
                          static_cast<std::int64_t>(DirectWrite(agents).size()));
}

// The document is built once, outside the samples, so the baseline is timed on dumping alone while
// our side works from the records themselves.
void WriteDump(benchmark::State& state) {
  const auto& agents = WriteAgents();
  const nlohmann::ordered_json document = Document(agents);
  // Both texts hold the same document (nlohmann-json leaves < > & unescaped).
  if (nlohmann::json::parse(*core::json::Write(agents)) != nlohmann::json::parse(document.dump())) {
    state.SkipWithError("the documents differ");
    return;
  }
  auto dump = [&] {
    for (int i = 0; i < kWriteCalls; ++i) {
      std::string out = document.dump();
      benchmark::DoNotOptimize(out.data());
    }
    return std::string();
  };
  dump();
  WriteOurs();
  bench::Interleave(state, dump, WriteOurs);
}

// Both sides read `text` into agents, which must be the same records. The records read are kept
// until the figure is done, so that freeing them (the same work on both sides, and no part of
// reading) is not timed.
void ReadFigure(benchmark::State& state, const std::string& text) {
  auto ours_once = core::json::Parse<std::vector<Agent>>(text);
  if (!ours_once) {
    state.SkipWithError(ours_once.error().text().c_str());
    return;
  }
  // An untimed read by each reader checks that they agree. It also shows for json_read_fallback
  // that the rewritten number is read alike by both.
  if (!core::json::Equal(*ours_once, ReadAsItWas(text))) {
    state.SkipWithError("the records differ");
    return;
  }
  // Frees the checked records now, so they don't take up memory beside the results kept during the
  // samples.
  ours_once->clear();
  std::vector<std::vector<Agent>> kept;
  // With 5 samples this is 12 places: one result per side and sample makes 10, with two to spare,
  // so the outer vector need not grow inside a timed call.
  kept.reserve(2 * kReadSamples + 2);
  auto as_it_was = [&] {
    kept.push_back(ReadAsItWas(text));
    return std::string();
  };
  auto ours = [&] {
    auto agents = core::json::Parse<std::vector<Agent>>(text);
    if (!agents) return agents.error().text();
    kept.push_back(std::move(*agents));
    return std::string();
  };
  bench::Interleave(state, as_it_was, ours);
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(text.size()));
}

void Read(benchmark::State& state) { ReadFigure(state, ReadDocument()); }
void ReadFallback(benchmark::State& state) { ReadFigure(state, ReadDocumentBigNumber()); }

// Unlike ReadFigure, nothing is kept: each agent is destroyed at the end of its loop step, so both
// sides' times include freeing it.
void ReadLinesFigure(benchmark::State& state) {
  const auto& lines = Lines();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  // Checks a spread of lines instead of all: steps of 997 over 120,000 lines compare 121 of them.
  for (std::size_t i = 0; i < lines.size(); i += 997) {
    auto ours = core::json::Parse<Agent>(lines[i]);
    if (!ours || !core::json::Equal(*ours, AgentFromDocument(nlohmann::json::parse(lines[i])))) {
      state.SkipWithError("the records differ");
      return;
    }
  }
  auto as_it_was = [&] {
    for (const auto& line : lines) {
      Agent a = AgentFromDocument(nlohmann::json::parse(line));
      benchmark::DoNotOptimize(a.name.data());
    }
    return std::string();
  };
  auto ours = [&] {
    for (const auto& line : lines) {
      auto a = core::json::Parse<Agent>(line);
      if (!a) return a.error().text();
      benchmark::DoNotOptimize(a->name.data());
    }
    return std::string();
  };
  bench::Interleave(state, as_it_was, ours);
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(bytes));
}

// Manual time makes the reported time the one set by the benchmark code instead of the whole
// loop's, and the fixed iteration count sets the number of samples.
BENCHMARK(WriteDirect)
    ->Name("json_write/interleaved")
    ->UseManualTime()
    ->Iterations(kWriteSamples)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WriteDump)
    ->Name("json_write_dump/interleaved")
    ->UseManualTime()
    ->Iterations(kWriteSamples)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Read)
    ->Name("json_read/interleaved")
    ->UseManualTime()
    ->Iterations(kReadSamples)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFallback)
    ->Name("json_read_fallback/interleaved")
    ->UseManualTime()
    ->Iterations(kReadSamples)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLinesFigure)
    ->Name("json_read_lines/interleaved")
    ->UseManualTime()
    ->Iterations(kReadSamples)
    ->Unit(benchmark::kMillisecond);

// Exists for its initializer, which registers the goals during static initialization. The names
// are the part before the slash in the benchmark names above, so rename both together.
const bool kGoals = [] {
  bench::Goal("json_write", 1.5);
  bench::Goal("json_write_dump", 1.5);
  bench::Goal("json_read", 0.2);  // at least 5 times as fast on 50 MB
  // Registered without a limit, unlike the three goals above.
  bench::Record("json_read_fallback");
  bench::Record("json_read_lines");
  return true;
}();

}  // namespace
