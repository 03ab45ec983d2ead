// zib_list: the real `zib -list` on the demo host, the update-server stand-in answering at once.
// One settling run, then five measured runs. The figure is zib's own user+system CPU time (of the
// zib process alone, read from /proc before it is reaped, so the commands it runs do not count)
// over its wall time; goal at most 10%. Exits 1 when the goal is missed, 2 on a set-up error.
//
// Run it inside the sandbox with the stand-in serving the demo host's version list:
//   tests/support/sandbox-run --update-server tests/support/demo-host/update-server -- build/bench/zib_list
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/exec.h"

namespace {

constexpr int kRuns = 5;
constexpr double kMaxOwnCpuShare = 0.10;

struct Measure {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of zib's own user+system time
  int status = -1;
};

// The CPU time of a process that has ended but is not reaped yet, in seconds: its time on the CPU
// in nanoseconds from /proc/PID/schedstat (user and system time together), else utime and stime
// from /proc/PID/stat in clock ticks.
bool OwnCpu(pid_t pid, double& seconds) {
  {
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    if (sched >> ns) {
      seconds = ns / 1e9;
      return true;
    }
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  if (f.size() < 13) return false;  // f[0] is field 3 (state); utime is field 14, stime 15
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
  return true;
}

Measure RunZib(const std::string& zib) {
  Measure m;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(zib.c_str(), zib.c_str(), "-list", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return m;
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  auto t1 = std::chrono::steady_clock::now();
  if (!OwnCpu(pid, m.cpu)) m.cpu = -1;
  int status = 0;
  waitpid(pid, &status, 0);
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.wall = std::chrono::duration<double>(t1 - t0).count();
  return m;
}

}  // namespace

int main() {
  if (std::getenv("ZIB_SANDBOX") == nullptr) {
    std::fprintf(stderr, "zib_list: run it inside the test sandbox (tests/support/sandbox-run)\n");
    return 2;
  }
  const char* source = std::getenv("ZIB_SOURCE_DIR");
  std::string lay = std::string(source ? source : ZIB_SOURCE_DIR_DEFAULT) + "/tests/support/demo-host/lay";
  if (!exec::Succeeded(exec::Exec({{"bash", lay}}))) {
    std::fprintf(stderr, "zib_list: cannot lay the demo host\n");
    return 2;
  }
  const std::string zib = ZIB_BINARY;
  Measure settle = RunZib(zib);
  if (settle.status != 0 || settle.cpu < 0) {
    std::fprintf(stderr, "zib_list: zib -list failed (status %d)\n", settle.status);
    return 2;
  }
  std::printf("settling run: %.1f ms wall, %.1f ms own cpu\n", settle.wall * 1e3, settle.cpu * 1e3);
  Measure total;
  double lowest = 1, highest = 0;
  for (int i = 0; i < kRuns; ++i) {
    Measure m = RunZib(zib);
    if (m.status != 0 || m.cpu < 0) {
      std::fprintf(stderr, "zib_list: zib -list failed (status %d)\n", m.status);
      return 2;
    }
    double share = m.wall > 0 ? m.cpu / m.wall : 0;
    lowest = std::min(lowest, share);
    highest = std::max(highest, share);
    std::printf("run %d: %.1f ms wall, %.1f ms own cpu, %.1f%%\n", i + 1, m.wall * 1e3, m.cpu * 1e3, 100 * share);
    total.wall += m.wall;
    total.cpu += m.cpu;
  }
  double share = total.wall > 0 ? total.cpu / total.wall : 0;
  bool met = share <= kMaxOwnCpuShare;
  std::printf(
      "figure zib_list/own_cpu: %.1f%% of wall over %d runs (%.1f of %.1f ms; runs %.1f%%..%.1f%%; "
      "goal <= %.0f%%) %s\n",
      100 * share, kRuns, total.cpu * 1e3, total.wall * 1e3, 100 * lowest, 100 * highest,
      100 * kMaxOwnCpuShare, met ? "MET" : "MISSED");
  return met ? 0 : 1;
}
