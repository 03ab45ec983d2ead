// The command runner against the bare system calls doing the same work: starting a trivial
// program, and capturing a large standard output.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/exec.h"
#include "ratio.h"

extern char** environ;

namespace {

constexpr int kRuns = 1000;
constexpr std::size_t kCaptureBytes = 256u << 20;
const std::string kCaptureCount = std::to_string(kCaptureBytes);

void ExecTrueBaseline(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      pid_t pid = -1;
      if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("posix_spawn failed");
        return;
      }
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
}

void ExecTrueOurs(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      exec::CmdResult r = exec::Exec({{"/bin/true"}});
      if (r.Err) {
        state.SkipWithError(r.Err->text().c_str());
        return;
      }
    }
  }
}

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

double FreshMemoryMs() {
  auto start = std::chrono::steady_clock::now();
  void* p = mmap(nullptr, kCaptureBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return -1;
  std::memset(p, 1, kCaptureBytes);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  munmap(p, kCaptureBytes);
  return ms.count();
}

void CaptureBaseline(benchmark::State& state) {
  const char* argv[] = {"head", "-c", kCaptureCount.c_str(), "/dev/zero", nullptr};
  static char chunk[64 * 1024];
  for (auto _ : state) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "head", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      state.SkipWithError("posix_spawnp failed");
      return;
    }
    std::size_t total = 0;
    for (;;) {
      ssize_t got = read(fds[0], chunk, sizeof chunk);
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(total);
    if (total != kCaptureBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCaptureBytes));
}

void CaptureOurs(benchmark::State& state) {
  double peak_ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bool measured = ClearPeak();
    long long before = StatusBytes("VmRSS");
    state.ResumeTiming();
    exec::CmdResult r = exec::Exec({{"head", "-c", kCaptureCount, "/dev/zero"}});
    state.PauseTiming();
    if (r.Stdout.size() != kCaptureBytes) {
      state.SkipWithError("short capture");
      return;
    }
    if (measured && before > 0) {
      double growth = static_cast<double>(StatusBytes("VmHWM") - before);
      peak_ratio = std::max(peak_ratio, growth / static_cast<double>(kCaptureBytes));
    }
    { exec::CmdResult drop = std::move(r); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCaptureBytes));
  state.counters["peak_rss_growth_per_byte"] = peak_ratio;
  // What backing the captured size with fresh memory costs on this machine, in milliseconds:
  // every capture pays it, the plain read loop does not. On virtual machines it can be most of
  // the baseline's time.
  state.counters["fresh_memory_ms"] = FreshMemoryMs();
}

BENCHMARK(ExecTrueBaseline)->Name("exec_true/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ExecTrueOurs)->Name("exec_true/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureBaseline)->Name("exec_capture_256mb/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(CaptureOurs)->Name("exec_capture_256mb/ours")->Unit(benchmark::kMillisecond);

const bool kGoals = [] {
  bench::Goal("exec_true", 1.3);
  bench::Goal("exec_capture_256mb", 1.0 / 0.7);
  return true;
}();

}  // namespace
