// The HIDS main configuration with a large address white list: read it, run the global checks in
// fix and silent mode against an accesslist that adds 1,000 addresses and drops 1,000, and render
// the patched bytes in memory; against reading the same file and rendering it unchanged. A second
// figure sets the work at 40,000 entries against the work at 20,000.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/quv_config.h"
#include "hids/c_ossec_global.h"
#include "ratio.h"

namespace {

const bool kGoals = (bench::Goal("hids_config_whitelist", 3.0),
                     bench::Goal("hids_config_whitelist_scale", 2.2), true);

std::string Address(int i) {
  return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

// A server-shaped file whose white list holds `entries` addresses, and an accesslist that keeps
// all but the first 1,000 of them and adds 1,000 others.
struct Case {
  std::string path;
  c_ossec::TAccesslist accesslist;
};

Case Make(int entries) {
  Case c;
  c.path = "/tmp/hids-config-bench-" + std::to_string(entries) + ".conf";
  std::string text =
      "<!-- server -->\n<ossec_config>\n  <global>\n    <email_notification>no</email_notification>\n"
      "    <logall>no</logall>\n";
  for (int i = 0; i < entries; ++i) text += "    <white_list>" + Address(i) + "</white_list>\n";
  text += "  </global>\n  <alerts>\n    <log_alert_level>3</log_alert_level>\n  </alerts>\n";
  text += "  <syscheck>\n    <frequency>43200</frequency>\n    <directories check_all=\"yes\">/etc</directories>\n"
          "  </syscheck>\n</ossec_config>\n";
  std::ofstream(c.path) << text;
  for (int i = 1000; i < entries + 1000; ++i) {
    c_ossec::AccessIP a;
    a.IP = Address(i);
    c.accesslist.push_back(a);
  }
  return c;
}

const Case& Of(int entries) {
  static const Case c20 = Make(20000);
  static const Case c40 = Make(40000);
  return entries == 20000 ? c20 : c40;
}

std::unique_ptr<protocol::Interaction>& Context() {
  static auto ctx = [] {
    auto c = protocol::NewInteractionInternal(false, nullptr, nullptr);
    c->Modes.Fix = true;
    c->Modes.Silent = true;
    auto& store = quv_config::QUVConfig();
    for (const char* name : {"OSSEC_NOTIFY", "HIDS_LOG_ALERT_LEVEL"}) store.Values.erase(name);
    store.Values.emplace("OSSEC_NOTIFY", "no");
    store.Values.emplace("HIDS_LOG_ALERT_LEVEL", "3");
    return c;
  }();
  return ctx;
}

std::string Baseline(int entries) {
  c_ossec_typedef::TConfig doc;
  if (auto s = doc.FromFile(Of(entries).path); !s) return s.error().text();
  auto bytes = doc.Render();
  if (!bytes) return bytes.error().text();
  benchmark::DoNotOptimize(bytes->data());
  return doc.SameAsRead(*bytes) ? "" : "unchanged document rendered differently";
}

std::string Ours(int entries) {
  c_ossec_typedef::TConfig doc;
  if (auto s = doc.FromFile(Of(entries).path); !s) return s.error().text();
  bool mark = false;
  c_ossec::TScanRun run{*Context(), mark, doc};
  run.accesslist = Of(entries).accesslist;
  c_ossec::scan_global(run);
  auto bytes = doc.Render();
  if (!bytes) return bytes.error().text();
  benchmark::DoNotOptimize(bytes->data());
  if (!mark || doc.Global.WhiteList.size() != static_cast<std::size_t>(entries))
    return "the white list was not changed as expected";
  return "";
}

void Whitelist(benchmark::State& state) {
  bench::Interleave(state, [] { return Baseline(20000); }, [] { return Ours(20000); });
}

void Scale(benchmark::State& state) {
  bench::Interleave(state, [] { return Ours(20000); }, [] { return Ours(40000); });
}

BENCHMARK(Whitelist)
    ->Name("hids_config_whitelist/interleaved")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Scale)
    ->Name("hids_config_whitelist_scale/interleaved")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
