// Two steps of an update run against the work they build on, interleaved and repeated:
//
// - update_staged_unpack: the staged unpack of a 20,000-file rule archive (unpack beside the live
//   tree, walk, switch, old tree removed) against the plain steps on the same archive, "rm -r" of
//   the live tree and "tar -j -x -f" into the rules root. Each side finds the other's result as
//   the live tree, so both replace a tree of the same shape; the archive test runs in neither.
// - update_rule_manifest: ruleManifestGenerate on a generated HIDS rule set (100 rule files,
//   5,000 rules, 20 decoder files with 500 decoders, parents with many children) against loading
//   the same rule files with NewRulesMapped, which the manifest is built on.
//
// It lays /var/quv/data/rules, so it runs inside the test sandbox:
//   tests/support/sandbox-run -- build/bench/update_apply_bench
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/protocol.h"
#include "documents/rulesossec.h"
#include "ratio.h"
#include "updater/paths.h"
#include "updater/update_archive.h"
#include "updater/update_post.h"

namespace {

const bool kGoals = (bench::Goal("update_staged_unpack", 1.3), bench::Goal("update_rule_manifest", 1.5), true);

constexpr int kDirs = 100;
constexpr int kFilesPerDir = 200;  // 20,000 files
constexpr const char* kKey = "ossec";
constexpr const char* kWork = "/tmp/update-apply-bench";

std::string SandboxError() {
  return std::getenv("ZIB_SANDBOX") ? "" : "run it inside the test sandbox (tests/support/sandbox-run)";
}

std::string Run(const exec::Command& words) {
  auto r = exec::Exec({words});
  return exec::Succeeded(r) ? "" : fmt::format("{}: {}", words[0], r.Stderr);
}

// --- Staged unpack ---

struct Archive {
  std::string error;
  std::string path;
};

// A tree of rule-like files under the key's directory, as a bzip2 tar; the rules root made as an
// installed host has it, with one unpack of the archive as the live tree.
const Archive& LayArchive() {
  static Archive a = [] {
    Archive a;
    if (a.error = SandboxError(); !a.error.empty()) return a;
    std::filesystem::remove_all(kWork);
    const std::string src = fmt::format("{}/src/{}", kWork, kKey);
    for (int d = 0; d < kDirs; ++d) {
      std::string dir = fmt::format("{}/rules-{:03}", src, d);
      std::filesystem::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        std::ofstream out(fmt::format("{}/r{:03}.xml", dir, f));
        out << fmt::format("<group name=\"g{0}\">\n  <rule id=\"{0}{1:03}\" level=\"5\">\n"
                           "    <match>pattern {0} {1}</match>\n    <description>generated rule</description>\n"
                           "  </rule>\n</group>\n",
                           d, f);
      }
    }
    a.path = fmt::format("{}/{}-1.0.tar.bz2", kWork, kKey);
    if (a.error = Run({"/bin/tar", "-cjf", a.path, "-C", fmt::format("{}/src", kWork), kKey}); !a.error.empty()) {
      return a;
    }
    std::filesystem::create_directories(zib::paths::kRulesRoot);
    ::chmod(zib::paths::kRulesRoot, 0755);
    if (::chdir(zib::paths::kRulesRoot) != 0) a.error = "cannot enter the rules root";
    if (a.error.empty()) a.error = Run({"/bin/tar", "-j", "-x", "-f", a.path});
    return a;
  }();
  return a;
}

std::string PlainSteps() {
  const auto& a = LayArchive();
  if (::chdir(zib::paths::kRulesRoot) != 0) return "cannot enter the rules root";
  if (auto e = Run({"rm", "-r", fmt::format("{}/{}", zib::paths::kRulesRoot, kKey)}); !e.empty()) return e;
  return Run({"/bin/tar", "-j", "-x", "-f", a.path});
}

std::string Staged() {
  static auto context = protocol::NewInteractionInternal(false, nullptr, nullptr);
  const auto& a = LayArchive();
  auto s = zib::StagedUnpack(*context, {.archive = a.path, .target = kKey, .decompress = {"-j"}},
                             zib::paths::kRulesRoot);
  return s ? "" : s.error().text();
}

void StagedUnpack(benchmark::State& state) {
  if (const auto& a = LayArchive(); !a.error.empty()) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  bench::Interleave(state, PlainSteps, Staged);
}

// --- Rule manifest ---

constexpr int kRuleFiles = 100;
constexpr int kRulesPerFile = 50;  // 5,000 rules
constexpr int kDecoderFiles = 20;
constexpr int kDecodersPerFile = 25;  // 500 decoders
constexpr int kParents = 50;          // each with about 90 children

struct RuleSet {
  std::string error, decoders, rules, manifest;
};

// Rule i of file f has id 100000 + f * 50 + i. The first rule of each of the first 50 files is a
// parent decoded by one of the decoders; the others name one or two parents (if_sid, some with a
// second id after a comma, some if_matched_sid), so every parent has many children, and some are
// decoded themselves.
const RuleSet& LayRules() {
  static RuleSet s = [] {
    RuleSet s;
    if (s.error = SandboxError(); !s.error.empty()) return s;
    const std::string root = fmt::format("{}/hids", kWork);
    std::filesystem::remove_all(root);
    s.decoders = root + "/etc";
    s.rules = root + "/rules";
    s.manifest = root + "/rdmanifest.json";
    std::filesystem::create_directories(s.decoders);
    std::filesystem::create_directories(s.rules);
    for (int f = 0; f < kDecoderFiles; ++f) {
      std::ofstream out(fmt::format("{}/{:02}_decoders.xml", s.decoders, f));
      for (int d = 0; d < kDecodersPerFile; ++d) {
        int n = f * kDecodersPerFile + d;
        // Every fifth decoder is a child of the one before it.
        if (d % 5 == 1) {
          out << fmt::format("<decoder name=\"dec{}\">\n  <parent>dec{}</parent>\n</decoder>\n", n, n - 1);
        } else {
          out << fmt::format("<decoder name=\"dec{0}\">\n  <program_name>prog{0}</program_name>\n</decoder>\n", n);
        }
      }
    }
    auto parent = [](int k) { return 100000 + k * kRulesPerFile; };
    for (int f = 0; f < kRuleFiles; ++f) {
      std::ofstream out(fmt::format("{}/{:03}_rules.xml", s.rules, f));
      out << fmt::format("<group name=\"group{},\">\n", f);
      for (int i = 0; i < kRulesPerFile; ++i) {
        int id = 100000 + f * kRulesPerFile + i;
        out << fmt::format("  <rule id=\"{}\" level=\"{}\">\n", id, i % 15);
        if (i == 0 && f < kParents) {
          out << fmt::format("    <decoded_as>dec{}</decoded_as>\n", (f * 7) % 500);
        } else if (i % 10 == 3) {
          out << fmt::format("    <if_matched_sid>{}</if_matched_sid>\n", parent(id % kParents));
        } else if (i % 10 == 7) {
          out << fmt::format("    <if_sid>{}, {}</if_sid>\n", parent(id % kParents), parent((id + 1) % kParents));
        } else {
          out << fmt::format("    <if_sid>{}</if_sid>\n", parent(id % kParents));
        }
        if (i % 25 == 9) out << fmt::format("    <decoded_as>dec{}</decoded_as>\n", id % 500);
        out << fmt::format("    <match>event {}</match>\n    <description>generated rule {}</description>\n"
                           "  </rule>\n",
                           id, id);
      }
      out << "</group>\n";
    }
    return s;
  }();
  return s;
}

std::string LoadRules() {
  auto mapped = documents::rulesossec::NewRulesMapped(LayRules().rules);
  if (mapped.Err) return mapped.Err->text();
  benchmark::DoNotOptimize(mapped.Value);
  return "";
}

std::string Manifest() {
  static auto context = protocol::NewInteractionInternal(false, nullptr, nullptr);
  const auto& s = LayRules();
  auto done = zib::ruleManifestGenerate(*context, s.decoders, s.rules, s.manifest);
  return done ? "" : done.error().text();
}

void RuleManifest(benchmark::State& state) {
  if (const auto& s = LayRules(); !s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  bench::Interleave(state, LoadRules, Manifest);
}

}  // namespace

BENCHMARK(StagedUnpack)
    ->Name("update_staged_unpack/interleaved")
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(RuleManifest)
    ->Name("update_rule_manifest/interleaved")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
