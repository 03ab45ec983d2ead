// The rule installers' kernels:
// - hids_merge: Merge of a generated HIDS rule set (100 files, 5,000 rules, 500 overrides, 200
//   disabled ids, one if_sid chain 1,000 deep) against loading the same files into the rule map
//   and writing each file's text (NewRulesMapped plus Marshal).
// - vhost_generate: the per-host exclusion text for 500 entries over Debian's Core Rule Set
//   directory, its phase index included, against one read of every file of that directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/exec.h"
#include "core/files.h"
#include "core/protocol.h"
#include "documents/paths.h"
#include "documents/rulesossec.h"
#include "documents/rulesuser.h"
#include "ratio.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_ossec.h"
#include "scan/rulemanager_waf.h"

namespace {

const bool kGoals = (bench::Goal("hids_merge", 2.0), bench::Goal("vhost_generate", 2.0), true);

constexpr int kFiles = 100;
constexpr int kRulesPerFile = 50;
constexpr int kChain = 1000;
constexpr int kFirstId = 200000;

struct Seeded {
  std::uint32_t seed = 20240607;
  std::uint32_t Next() { return seed = seed * 1103515245u + 12345u; }
  std::uint32_t Below(std::uint32_t n) { return (Next() >> 8) % n; }
};

// The shipped rule set and the user's overrides at the installer's own paths (the benchmark runs
// in the test sandbox).
std::string LayRuleSet() {
  const std::string dir = documents::paths::kShippedHidsRules;
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories("/var/quv/etc");
  Seeded rnd;
  for (int f = 0; f < kFiles; ++f) {
    std::ostringstream out;
    out << "<group name=\"bench,set" << f << ",\">\n";
    for (int r = 0; r < kRulesPerFile; ++r) {
      const int n = f * kRulesPerFile + r;
      const int id = kFirstId + n;
      out << "  <rule id=\"" << id << "\" level=\"" << 2 + rnd.Below(12) << "\">\n";
      if (n > 0 && n < kChain) {
        out << "    <if_sid>" << id - 1 << "</if_sid>\n";
      } else if (r > 0 && rnd.Below(2) == 0) {
        out << "    <if_sid>" << id - 1 - static_cast<int>(rnd.Below(static_cast<std::uint32_t>(r))) << "</if_sid>\n";
      }
      out << "    <match>pattern " << rnd.Next() << "</match>\n";
      if (rnd.Below(4) == 0) out << "    <options>no_email_alert</options>\n";
      out << "    <description>Rule " << id << "</description>\n  </rule>\n";
    }
    out << "</group>\n";
    char name[32];
    std::snprintf(name, sizeof name, "%04d_xog_rules.xml", f);
    std::ofstream(dir + name) << out.str();
  }
  std::ostringstream doc;
  doc << "{\"waf_hids\":[";
  const int total = kFiles * kRulesPerFile;
  for (int i = 0; i < 700; ++i) {
    if (i > 0) doc << ",";
    // The first disabled id is the chain's root: the whole chain goes with it.
    const int id = kFirstId + (i == 500 ? 0 : static_cast<int>(rnd.Below(total)));
    doc << "{\"setting_type\":\"G\",\"rule_type\":\"hids\",\"rule_id\":\"" << id << "\"";
    if (i < 500) {
      doc << ",\"level\":\"" << rnd.Below(15) << "\",\"email\":\"yes\",\"log\":\"no\"";
    } else {
      doc << ",\"disable\":\"yes\"";
    }
    doc << "}";
  }
  doc << "]}";
  std::ofstream(documents::paths::kUserRules) << doc.str();
  return dir;
}

void Merge(benchmark::State& state) {
  const std::string dir = LayRuleSet();
  auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  const bench::Side baseline = [&] {
    auto mapped = documents::rulesossec::NewRulesMapped(dir);
    if (mapped.Err) return mapped.Err->text();
    std::size_t total = 0;
    for (auto& file : mapped.Value.Rules.Files) {
      auto text = file->Marshal();
      if (!text) return text.error().text();
      total += text->size();
    }
    benchmark::DoNotOptimize(total);
    return std::string();
  };
  const bench::Side ours = [&] {
    auto merged = rulemanager::ossec::Merge(*ctx);
    if (!merged) return merged.error().text();
    if (rulemanager::ossec::DisabledIds().size() < static_cast<std::size_t>(kChain)) {
      return std::string("the chain was not switched off");
    }
    benchmark::DoNotOptimize(merged->Mapped.size());
    return std::string();
  };
  bench::Interleave(state, baseline, ours);
}

// Debian's Core Rule Set, unpacked from the package that scripts/install-deps fetches.
std::string CrsRules() {
  static const std::string dir = [] {
    std::error_code ec;
    std::string deb;
    for (const auto& e : std::filesystem::directory_iterator("/var/cache/zib/debs", ec)) {
      if (e.path().filename().string().starts_with("modsecurity-crs_")) deb = e.path().string();
    }
    if (deb.empty()) return std::string();
    const std::string root = "/tmp/rulemanager_bench_crs";
    std::filesystem::remove_all(root, ec);
    if (!exec::Succeeded(exec::Exec({{"dpkg-deb", "-x", deb, root}}))) return std::string();
    return root + "/usr/share/modsecurity-crs/rules";
  }();
  return dir;
}

void Vhost(benchmark::State& state) {
  const std::string dir = CrsRules();
  if (dir.empty()) {
    state.SkipWithError("no Core Rule Set package: run scripts/install-deps");
    return;
  }
  documents::rulesuser::Rules rules;
  const int ids[] = {942100, 941100, 920350, 930100, 932100, 933100, 913100, 921110, 949110, 980130};
  for (int i = 0; i < 500; ++i) {
    documents::rulesuser::WAF_HIDS e;
    e.SettingType = "V";
    e.RuleType = "waf";
    e.Disable = "yes";
    e.RuleId = std::to_string(ids[i % 10] + i / 10);
    e.Vhost = "site" + std::to_string(i) + ".example.com";
    rules.ByRule.push_back(std::move(e));
  }
  auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  // One read of the directory: its listing and every regular file in it.
  const bench::Side baseline = [&] {
    auto names = rulemanager::files::ListNames(dir);
    if (!names) return names.error().text();
    std::size_t total = 0;
    for (const auto& name : *names) {
      const std::string path = dir + "/" + name;
      if (!std::filesystem::is_regular_file(path)) continue;
      auto text = core::ReadFile(path);
      if (!text) return text.error().text();
      total += text->size();
    }
    benchmark::DoNotOptimize(total);
    return std::string();
  };
  const bench::Side ours = [&] {
    ctx->Vars = {};
    rulemanager::waf::PhaseIndex phases(dir);
    const std::string text = rulemanager::waf::VhostText(*ctx, rules, phases);
    if (text.find("phase:") == std::string::npos) return std::string("no phase found");
    benchmark::DoNotOptimize(text.size());
    return std::string();
  };
  bench::Interleave(state, baseline, ours);
}

BENCHMARK(Merge)->Name("hids_merge/interleaved")->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(Vhost)->Name("vhost_generate/interleaved")->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
