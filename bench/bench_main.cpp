#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ratio.h"

namespace bench {
namespace {

struct Figure {
  double baseline = 0;
  double ours = 0;
  double goal = 0;  // 0: no goal
};

std::map<std::string, Figure>& Figures() {
  static std::map<std::string, Figure> figures;
  return figures;
}

// Collects the per-iteration times while the console reporter prints the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string figure = name.substr(0, slash);
      std::string side = name.substr(slash + 1);
      double t = run.GetAdjustedRealTime();
      if (side == "baseline") Figures()[figure].baseline = t;
      if (side == "ours") Figures()[figure].ours = t;
    }
  }
};

}  // namespace

void Goal(const std::string& figure, double max_ratio) { Figures()[figure].goal = max_ratio; }
void Record(const std::string& figure) { Figures()[figure]; }

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int missed = 0;
  for (const auto& [name, f] : bench::Figures()) {
    if (f.baseline <= 0 || f.ours <= 0) continue;
    double ratio = f.ours / f.baseline;
    if (f.goal > 0) {
      bool met = ratio <= f.goal;
      if (!met) ++missed;
      std::printf("figure %s: %.3fx of baseline (goal <= %.2fx) %s\n", name.c_str(), ratio, f.goal,
                  met ? "met" : "MISSED");
    } else {
      std::printf("figure %s: %.3fx of baseline (recorded)\n", name.c_str(), ratio);
    }
  }
  return missed == 0 ? 0 : 3;
}
