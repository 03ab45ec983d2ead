// Replacement with group expansion against the matcher's own global replacement, on the same
// text, pattern and groups.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstdint>
#include <string>

#include "core/regex.h"
#include "ratio.h"

namespace {

const bool kGoal = (bench::Goal("regex_replace_expand", 1.5), true);

// About 1 MiB of configuration lines: a directive, blanks and a value; some comments and some
// non-ASCII values, so that a match is found on most lines.
const std::string& Text() {
  static const std::string text = [] {
    const char* directives[] = {"ServerName",  "DocumentRoot", "LogLevel",
                                "KeepAlive",   "Timeout",      "MaxKeepAliveRequests",
                                "TraceEnable", "ServerTokens"};
    const char* values[] = {
        "www.example.org",     "/var/www/html", "warn", "On", "300", "100", "Off",
        "Prod \"caf\xc3\xa9\""};
    std::string t;
    std::uint32_t seed = 12345;
    while (t.size() < (1u << 20)) {
      seed = seed * 1103515245u + 12345u;
      unsigned pick = (seed >> 16) % 8;
      if ((seed >> 8) % 7 == 0) t += "# comment line for ";
      t += directives[pick];
      t += (seed & 1) ? "  " : " ";
      t += values[(pick + (seed >> 20)) % 8];
      t += '\n';
    }
    return t;
  }();
  return text;
}

constexpr const char* kPattern = R"((?m)^(\w+)\s+(.*)$)";

void Baseline(benchmark::State& state) {
  RE2 re(kPattern);
  for (auto _ : state) {
    state.PauseTiming();
    std::string text = Text();
    state.ResumeTiming();
    RE2::GlobalReplace(&text, re, R"(\2 <- \1)");
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}

void Ours(benchmark::State& state) {
  core::Regex re = *core::Regex::Compile(kPattern);
  {
    // Same work: both sides must give the same text.
    std::string expected = Text();
    RE2::GlobalReplace(&expected, RE2(kPattern), R"(\2 <- \1)");
    if (re.ReplaceAll(Text(), "$2 <- $1") != expected) {
      state.SkipWithError("the replacements differ");
      return;
    }
  }
  for (auto _ : state) {
    std::string out = re.ReplaceAll(Text(), "$2 <- $1");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Text().size()));
}

BENCHMARK(Baseline)->Name("regex_replace_expand/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Ours)->Name("regex_replace_expand/ours")->Unit(benchmark::kMillisecond);

}  // namespace
