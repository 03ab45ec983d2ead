/*
 * Runs the registered benchmarks and turns the times of two sides, baseline and ours, into one
 * ratio per figure, checked against an upper limit. Goals can be set during static initialisation,
 * RatioReporter stores the timings while the benchmarks run, and PrintFigures combines the two at
 * the end. They meet in the table behind Figures(), keyed by the part of a benchmark's name before
 * its last slash. Interleave measures both sides inside one benchmark and passes the split to the
 * reporter as counters.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ratio.h"

namespace bench {
namespace {

// A time of zero means that side has not run. Just the quotient is used, so the unit does not
// matter as long as both sides share it.
struct Figure {
  double baseline = 0;
  double ours = 0;
  double goal = 0;    // 0: no goal
  std::string error;  // a side that failed
};

// A function-local static is built on first use, so a Goal call from another file's static
// initialiser finds a live map.
std::map<std::string, Figure>& Figures() {
  static std::map<std::string, Figure> figures;
  return figures;
}

// Collects the per-iteration times while the console reporter prints the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  using ConsoleReporter::ConsoleReporter;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      // The name as registered, without the suffixes the options add ("/iterations:8").
      std::string name = run.run_name.function_name;
      // "agent_list/interleaved" splits into figure "agent_list" and side "interleaved"; a name
      // with no slash takes no part in the ratios.
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string figure = name.substr(0, slash);
      std::string side = name.substr(slash + 1);
      if (run.error_occurred) {
        Figures()[figure].error = side + ": " + run.error_message;
        continue;
      }
      if (side == "interleaved") {
        // The library has already divided these by the iteration count: a total of 5 s over 10
        // iterations arrives as 0.5.
        auto baseline = run.counters.find("baseline_s");
        auto ours = run.counters.find("ours_s");
        if (baseline != run.counters.end()) Figures()[figure].baseline = baseline->second.value;
        if (ours != run.counters.end()) Figures()[figure].ours = ours->second.value;
        continue;
      }
      double t = run.GetAdjustedRealTime();
      if (side == "baseline") Figures()[figure].baseline = t;
      if (side == "ours") Figures()[figure].ours = t;
    }
  }
};

// The library honours --benchmark_color only for its own reporter; this one reads it the same way.
bool Colour(int argc, char** argv) {
  std::string_view value = "auto";
  constexpr std::string_view kFlag = "--benchmark_color=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kFlag.size()) == kFlag) value = arg.substr(kFlag.size());
  }
  if (value == "auto") return isatty(STDOUT_FILENO) != 0;
  return value == "true" || value == "yes" || value == "1";
}

}  // namespace

void Goal(const std::string& figure, double max_ratio) { Figures()[figure].goal = max_ratio; }

// The benchmark must be registered with UseManualTime, since the time set per iteration is the sum
// of both sides. A side returns an empty string on success, otherwise its error text.
void Interleave(benchmark::State& state, const Side& baseline, const Side& ours) {
  using Clock = std::chrono::steady_clock;
  double baseline_s = 0, ours_s = 0;
  auto timed = [&state](const Side& side, double& total) {
    auto start = Clock::now();
    std::string err = side();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    if (!err.empty()) state.SkipWithError(err.c_str());
    return seconds;
  };
  bool baseline_first = true;
  for (auto _ : state) {
    double both = baseline_first ? timed(baseline, baseline_s) + timed(ours, ours_s)
                                 : timed(ours, ours_s) + timed(baseline, baseline_s);
    state.SetIterationTime(both);
    // After SkipWithError a range-for over the state has to be left by hand. The counters then
    // stay unset, but the reporter takes its error branch before looking for them.
    if (state.error_occurred()) return;
    baseline_first = !baseline_first;
  }
  state.counters["baseline_s"] = benchmark::Counter(baseline_s, benchmark::Counter::kAvgIterations);
  state.counters["ours_s"] = benchmark::Counter(ours_s, benchmark::Counter::kAvgIterations);
}
void Record(const std::string& figure) { Figures()[figure]; }

// Prints every figure, missed ones first; returns how many missed. A figure with a goal misses
// when the ratio is above it, or when a side failed or did not run while the other did.
int PrintFigures() {
  std::vector<std::string> missed, others;
  for (const auto& [name, f] : Figures()) {
    char line[512];
    bool measured = f.baseline > 0 && f.ours > 0;
    if (!f.error.empty()) {
      std::snprintf(line, sizeof line, "figure %s: not measured (%s) MISSED", name.c_str(),
                    f.error.c_str());
      missed.emplace_back(line);
    } else if (!measured && f.baseline <= 0 && f.ours <= 0) {
      std::snprintf(line, sizeof line, "figure %s: not run", name.c_str());
      others.emplace_back(line);
    } else if (!measured) {
      std::snprintf(line, sizeof line, "figure %s: not measured (%s did not run) MISSED",
                    name.c_str(), f.baseline <= 0 ? "baseline" : "ours");
      missed.emplace_back(line);
    } else if (f.goal > 0) {
      // With 0.50 for baseline and 0.90 for ours the ratio is 1.8, which meets a goal of 2.0; a
      // ratio equal to the goal also meets it.
      double ratio = f.ours / f.baseline;
      bool met = ratio <= f.goal;
      std::snprintf(line, sizeof line, "figure %s: %.3fx of baseline (goal <= %.2fx) %s",
                    name.c_str(), ratio, f.goal, met ? "met" : "MISSED");
      (met ? others : missed).emplace_back(line);
    } else {
      std::snprintf(line, sizeof line, "figure %s: %.3fx of baseline (recorded)", name.c_str(),
                    f.ours / f.baseline);
      others.emplace_back(line);
    }
  }
  for (const auto& line : missed) std::printf("%s\n", line.c_str());
  for (const auto& line : others) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return static_cast<int>(missed.size());
}

}  // namespace bench

int main(int argc, char** argv) {
  // Read before Initialize, which removes the flags it recognises from argv.
  const bool colour = bench::Colour(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter(colour ? benchmark::ConsoleReporter::OO_Defaults
                                       : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  // Status 3 means a missed figure; a bad argument gives 1 above.
  return bench::PrintFigures() == 0 ? 0 : 3;
}
