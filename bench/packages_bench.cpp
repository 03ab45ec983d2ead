// Package list parsing against the listing itself: parsing 3,000 dpkg lines and 3,000 rpm lines
// must cost a small share of one dpkg-query run on this host.
#include <benchmark/benchmark.h>

#include <string>

#include "core/exec.h"
#include "ratio.h"
#include "sysinfo/packages.h"

namespace {

constexpr int kLines = 3000;

// Lines as the tools print them; about one name in fifty holds pattern characters ("+", "."),
// as on real hosts, so that path is measured too.
std::string DPKGLines() {
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    out += i % 50 == 7 ? "libsigc++-" + std::to_string(i) : "libexample" + std::to_string(i);
    out += " " + std::to_string(i % 9) + "." + std::to_string(i % 31) + ".2-" + std::to_string(i % 5) +
           "+deb12u1 " + (i % 40 == 3 ? "rc " : "ii ") + "\n";
  }
  return out;
}

std::string RPMLines() {
  std::string out;
  for (int i = 0; i < kLines; ++i) {
    std::string name = i % 50 == 7   ? "python3." + std::to_string(i % 12)
                       : i % 50 == 9 ? "libstdc++" + std::to_string(i)
                                     : "example-lib" + std::to_string(i);
    std::string version = std::to_string(i % 9) + "." + std::to_string(i % 31) + ".2";
    std::string release = std::to_string(i % 97) + ".el8";
    std::string source = i % 25 == 1 ? "(none)" : name + "-" + version + "-" + release + ".src.rpm";
    out += name + " " + version + " " + release + " " + source + " x86_64\n";
  }
  return out;
}

void ListingBaseline(benchmark::State& state) {
  for (auto _ : state) {
    exec::CmdResult r = exec::Exec({{"dpkg-query", "-W", "-f", "${Package} ${Version} ${db:Status-Abbrev}\\n"}});
    if (r.Err) {
      state.SkipWithError(r.Err->text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r.Stdout);
  }
}

void ParseOurs(benchmark::State& state) {
  const std::string dpkg = DPKGLines();
  const std::string rpm = RPMLines();
  for (auto _ : state) {
    auto a = sysinfo::packages::ParseDPKGList(dpkg);
    auto b = sysinfo::packages::ParseRPMList(rpm);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

const bool kGoal = (bench::Goal("package_parse", 0.1), true);

}  // namespace

BENCHMARK(ListingBaseline)->Name("package_parse/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOurs)->Name("package_parse/ours")->Unit(benchmark::kMillisecond);
