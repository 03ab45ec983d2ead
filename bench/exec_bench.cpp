// The command runner against the bare system calls doing the same work: starting a trivial
// program, and capturing a large standard output. Both figures run their sides interleaved and
// repeated, so that the machine's load weighs on both alike and no figure is one sample.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "core/exec.h"
#include "ratio.h"

extern char** environ;

namespace {

constexpr int kRuns = 200;  // programs started per side and sample
constexpr int kSpawnSamples = 20;
constexpr std::size_t kCaptureBytes = 256u << 20;
constexpr int kCaptureSamples = 8;
const std::string kCaptureCount = std::to_string(kCaptureBytes);

std::string SpawnTrue() {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return "posix_spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
  }
  return "";
}

std::string ExecTrue() {
  for (int i = 0; i < kRuns; ++i) {
    exec::CmdResult r = exec::Exec({{"/bin/true"}});
    if (r.Err) return r.Err->text();
  }
  return "";
}

void ExecTrueInterleaved(benchmark::State& state) { bench::Interleave(state, SpawnTrue, ExecTrue); }

// Resident-set sizes of this process in bytes; clearing the peak makes it the current size.
long long StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size())) * 1024;
  }
  return -1;
}
bool ClearPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// The plain way to keep a program's output: read(2) into a string that grows as it fills. It pays
// for fresh memory as the runner does; what it lacks is everything else the runner does.
std::string ReadAndKeep() {
  const char* argv[] = {"head", "-c", kCaptureCount.c_str(), "/dev/zero", nullptr};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "head", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return "posix_spawnp failed";
  }
  std::string kept;
  static char chunk[64 * 1024];
  for (;;) {
    ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    kept.append(chunk, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  benchmark::DoNotOptimize(kept.data());
  return kept.size() == kCaptureBytes ? "" : "short read";
}

void CaptureInterleaved(benchmark::State& state) {
  double peak_ratio = 0;
  auto capture = [&peak_ratio]() -> std::string {
    bool measured = ClearPeak();
    long long before = StatusBytes("VmRSS");
    exec::CmdResult r = exec::Exec({{"head", "-c", kCaptureCount, "/dev/zero"}});
    if (r.Stdout.size() != kCaptureBytes) return "short capture";
    if (measured && before > 0) {
      double growth = static_cast<double>(StatusBytes("VmHWM") - before);
      peak_ratio = std::max(peak_ratio, growth / static_cast<double>(kCaptureBytes));
    }
    return "";
  };
  bench::Interleave(state, ReadAndKeep, capture);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kCaptureBytes));
  state.counters["peak_rss_growth_per_byte"] = peak_ratio;
}

BENCHMARK(ExecTrueInterleaved)
    ->Name("exec_true/interleaved")
    ->UseManualTime()
    ->Iterations(kSpawnSamples)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureInterleaved)
    ->Name("exec_capture_256mb/interleaved")
    ->UseManualTime()
    ->Iterations(kCaptureSamples)
    ->Unit(benchmark::kMillisecond);

const bool kGoals = [] {
  bench::Goal("exec_true", 1.3);
  bench::Goal("exec_capture_256mb", 1.0 / 0.7);
  return true;
}();

}  // namespace
