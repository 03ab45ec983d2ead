// hids_watch_first_pass: the installer's HIDS log watcher reading a 100 MB ossec.log from the
// start in one pass, every line through its parse callback (1 line in 1,000 a signal line),
// against the follower handing the same lines to a callback that only counts them. Interleaved;
// goal: at most 1.5x. Not yet: the peak RSS figures at 100 MB and 1 GB.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/wu_logwatch.h"
#include "hids/c_ossec_watcher.h"
#include "ratio.h"

namespace {

const bool kGoal = (bench::Goal("hids_watch_first_pass", 1.5), true);

constexpr std::uint64_t kBytes = 100ull << 20;

const std::string& LogPath() {
  static const std::string path = [] {
    std::string p = "/tmp/hids_watch_bench.log";
    std::ofstream out(p, std::ios::trunc);
    std::uint32_t seed = 20261226;
    std::uint64_t written = 0;
    const char* daemons[] = {"ossec-analysisd", "ossec-remoted", "ossec-syscheckd", "wazuh-db", "ossec-logcollector"};
    for (std::uint64_t n = 0; written < kBytes; ++n) {
      seed = seed * 1103515245u + 12345u;
      const char* daemon = daemons[(seed >> 16) % 5];
      std::string line;
      if (n % 1000 == 999) {
        line = fmt::format("2026/12/25 {:02}:{:02}:{:02} {}: INFO: (1225): SIGNAL [(15)-(Terminated)]. Exiting.\n",
                           (seed >> 8) % 24, (seed >> 3) % 60, seed % 60, daemon);
      } else {
        line = fmt::format("2026/12/25 {:02}:{:02}:{:02} {}: INFO: (1410): Reading authentication keys file {} "
                           "for agent {}.\n",
                           (seed >> 8) % 24, (seed >> 3) % 60, seed % 60, daemon, seed, n);
      }
      out << line;
      written += line.size();
    }
    return p;
  }();
  return path;
}

// One follower pass from offset 0 to the end, lines to `parse`.
std::string Pass(const wu_logwatch::ParseCallback& parse) {
  wu_logwatch::TLogWatch watch;
  watch.HoldUnterminated = true;
  auto init = watch.Init(LogPath(), 1, 0, 0, 0, parse, {}, {}, {}, {}, {}, [&](std::string_view) { watch.Stop(); });
  if (!init) return init.error().text();
  if (auto started = watch.Start(); !started) return started.error().text();
  watch.Join();
  return watch.ByteOffset == kBytes || watch.ByteOffset >= kBytes ? "" : "the pass did not reach the end";
}

void Interleaved(benchmark::State& state) {
  std::uint64_t counted = 0;
  const std::string& path = LogPath();
  (void)path;
  bench::Interleave(
      state,
      [&] {
        counted = 0;
        return Pass([&](std::span<const wu_logwatch::TLogWatchLine> lines) {
          counted += lines.size();
          return true;
        });
      },
      [&] {
        c_ossec_watcher::ResetForTests();
        std::string error = Pass(c_ossec_watcher::OssecLogWatchParse);
        if (error.empty() && c_ossec_watcher::Queue().size() * 1000 > counted + 1000) error = "too many lines queued";
        if (error.empty() && c_ossec_watcher::Queue().empty()) error = "no line queued";
        return error;
      });
}

BENCHMARK(Interleaved)->Name("hids_watch_first_pass/interleaved")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
