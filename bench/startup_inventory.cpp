// startup_inventory: builds the inventory areas the updater builds at start, in its order, on this
// machine, and reports per area the child processes started, the commands run and the parent's own
// CPU time as a share of the wall time. Goals: own CPU at most 10% of the wall time over the whole
// build, and one build starts no command twice, within an area or across areas (the areas share
// what they both need, such as the process list). Exits 1 when a goal is missed, 2 on a set-up
// error.
//
// The product's shipped detection document is laid first when the host has none (a minimal one
// naming the distributions by their release file's ID), since without it the system area stops at
// its first step and no later area finds a package manager.
//
// Must run in a fresh process namespace (tests/support/sandbox-run), where process ids are handed
// out in order: the id of a probe child forked before and after an area tells how many processes
// and threads were created in between.
//
// Two passes, each build from an empty hub. The first is measured bare, over several builds. The
// second names the commands: a directory of logging shims goes first on PATH, one link per
// program found on PATH, so every command run by bare name is logged before the real program
// replaces the shim (the shim forks nothing, so the counts stay the same). Commands run by
// absolute path are only counted.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/sysinfo.h"

namespace {

constexpr std::array<std::string_view, 8> kAreas = {"system", "packages", "hx",    "apache",
                                                     "clamav", "nginx",    "ossec", "versions"};
constexpr double kMaxOwnCpuShare = 0.10;
constexpr int kRuns = 5;

struct Measure {
  long processes = 0;  // processes and threads created, probes excluded
  double wall = 0;     // seconds
  double cpu = 0;      // seconds of the parent's own user+system time
};

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

// Forks a child that leaves at once; returns its process id, -1 on failure.
pid_t Probe() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return pid;
}

Measure BuildArea(std::string_view area) {
  pid_t before = Probe();
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  sysinfo::Instance().Update(area);
  auto t1 = std::chrono::steady_clock::now();
  double cpu1 = CpuSeconds();
  pid_t after = Probe();
  Measure m;
  m.processes = (before > 0 && after > 0) ? after - before - 1 : -1;
  m.wall = std::chrono::duration<double>(t1 - t0).count();
  m.cpu = cpu1 - cpu0;
  return m;
}

std::vector<Measure> BuildAll() {
  sysinfo::ResetForTests();
  std::vector<Measure> out;
  for (auto area : kAreas) out.push_back(BuildArea(area));
  return out;
}

// Quotes a text for a shell script as one word.
std::string ShellWord(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::vector<std::string> PathDirs(const std::string& path) {
  std::vector<std::string> dirs;
  std::stringstream in(path);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (!dir.empty()) dirs.push_back(dir);
  }
  return dirs;
}

// Lays the shim directory: one script, and a link to it under every program name on PATH. Each
// line of the log is "<parent pid>\t<name> <arguments>". Returns false on failure.
bool LayShims(const std::string& dir, const std::string& log, const std::vector<std::string>& dirs) {
  std::string script = "#!/bin/bash\nname=${0##*/}\n";
  script += "printf '%s\\t%s\\n' \"$PPID\" \"$name${*:+ $*}\" >> " + ShellWord(log) + "\n";
  script += "for d in";
  for (const auto& d : dirs) script += " " + ShellWord(d);
  script += "; do\n  if [[ -f $d/$name && -x $d/$name ]]; then exec -a \"$name\" \"$d/$name\" \"$@\"; fi\n";
  script += "done\necho \"$name: not found\" >&2\nexit 127\n";
  std::string shim = dir + "/.shim";
  {
    std::ofstream out(shim);
    out << script;
    if (!out) return false;
  }
  if (chmod(shim.c_str(), 0755) != 0) return false;
  std::set<std::string> named;
  for (const auto& d : dirs) {
    DIR* listing = opendir(d.c_str());
    if (listing == nullptr) continue;
    while (dirent* e = readdir(listing)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || named.contains(name)) continue;
      std::string full = d + "/" + name;
      struct stat st {};
      if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(full.c_str(), X_OK) != 0) {
        continue;
      }
      named.insert(name);
      if (symlink(".shim", (dir + "/" + name).c_str()) != 0) {
        closedir(listing);
        return false;
      }
    }
    closedir(listing);
  }
  return true;
}

bool WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

// Lays what an installed product ships and the areas read: the detection document and the
// scratch directory. Leaves an existing document alone.
bool LayProductData() {
  for (const char* dir : {"/var/quv", "/var/quv/etc", "/var/quv/tmp"}) {
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) return false;
  }
  const char* detection = "/var/quv/etc/os_detection.json";
  if (access(detection, F_OK) == 0) return true;
  return WriteText(detection, R"([
  {"distro": "centos", "variants": [{"name": "CentOS Linux", "key": "CentOS Linux release 7", "version": "7"}]},
  {"distro": "debian", "variants": [{"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]},
  {"distro": "ubuntu", "variants": [{"name": "Ubuntu", "key": "ID=ubuntu", "version": "22.04"}]}
]
)");
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main() {
  const char* sandbox = std::getenv("ZIB_SANDBOX");
  // A low process id means a fresh process namespace; the counts depend on it, and the product
  // data laid below must not reach the host.
  if (sandbox == nullptr || getpid() > 100) {
    std::fprintf(stderr, "startup_inventory: run it inside the test sandbox (tests/support/sandbox-run)\n");
    return 2;
  }
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/sbin:/usr/bin:/sbin:/bin";

  if (!LayProductData()) {
    std::perror("startup_inventory: lay the product data");
    return 2;
  }

  // Pass 1: bare, repeated, since a single build's share swings with the machine's load. The
  // figure is the share over all builds; the per-area table sums them.
  std::vector<Measure> bare(kAreas.size());
  double lowest = 1e9, highest = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<Measure> one = BuildAll();
    double cpu = 0, wall = 0;
    for (std::size_t i = 0; i < kAreas.size(); ++i) {
      if (run == 0) bare[i].processes = one[i].processes;
      bare[i].wall += one[i].wall;
      bare[i].cpu += one[i].cpu;
      cpu += one[i].cpu;
      wall += one[i].wall;
    }
    lowest = std::min(lowest, cpu / wall);
    highest = std::max(highest, cpu / wall);
  }

  // Pass 2: named.
  char tmpl[] = "/tmp/startup_inventory.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    std::perror("startup_inventory: mkdtemp");
    return 2;
  }
  const std::string dir = tmpl;
  const std::string log = dir + "/.log";
  auto dirs = PathDirs(path);
  if (!LayShims(dir, log, dirs)) {
    std::fprintf(stderr, "startup_inventory: cannot lay the shims in %s\n", dir.c_str());
    return 2;
  }
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  const std::string self = std::to_string(getpid());
  sysinfo::ResetForTests();
  std::vector<Measure> named_pass;
  std::vector<std::vector<std::string>> direct(kAreas.size()), nested(kAreas.size());
  std::size_t seen = 0;
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    named_pass.push_back(BuildArea(kAreas[i]));
    auto lines = ReadLines(log);
    for (; seen < lines.size(); ++seen) {
      const std::string& line = lines[seen];
      auto tab = line.find('\t');
      std::string parent = line.substr(0, tab);
      std::string command = tab == std::string::npos ? line : line.substr(tab + 1);
      (parent == self ? direct : nested)[i].push_back(command);
    }
  }
  setenv("PATH", path.c_str(), 1);

  bool repeats = false;
  Measure total;
  std::printf("%d builds; per area: processes and threads started in one build, wall and own CPU\n"
              "summed over the builds\n",
              kRuns);
  std::printf("%-9s %9s %9s %10s %8s  %s\n", "area", "processes", "wall ms", "own cpu ms", "cpu %",
              "named commands (pass 2)");
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    const Measure& m = bare[i];
    total.processes += m.processes;
    total.wall += m.wall;
    total.cpu += m.cpu;
    std::printf("%-9s %9ld %9.1f %10.1f %7.1f%%  %zu direct, %zu nested; pass 2: %ld processes\n",
                std::string(kAreas[i]).c_str(), m.processes, m.wall * 1e3, m.cpu * 1e3,
                m.wall > 0 ? 100 * m.cpu / m.wall : 0.0, direct[i].size(), nested[i].size(),
                named_pass[i].processes);
    for (const auto& c : direct[i]) std::printf("    %s\n", c.c_str());
    for (const auto& c : nested[i]) std::printf("      (run by a child) %s\n", c.c_str());
  }
  // Each command with the areas that ran it, once per run.
  std::map<std::string, std::vector<std::string>> runs_of;
  for (std::size_t i = 0; i < kAreas.size(); ++i) {
    for (const auto& c : direct[i]) runs_of[c].emplace_back(kAreas[i]);
  }
  for (const auto& [command, areas] : runs_of) {
    if (areas.size() < 2) continue;
    repeats = true;
    std::string where;
    for (const auto& a : areas) where += (where.empty() ? "" : ", ") + a;
    std::printf("REPEATED %zux (%s): %s\n", areas.size(), where.c_str(), command.c_str());
  }
  double share = total.wall > 0 ? total.cpu / total.wall : 0;
  bool cpu_met = share <= kMaxOwnCpuShare;
  std::printf("figure startup_inventory/processes: %ld started per build, %.1f ms per build (recorded)\n",
              total.processes, total.wall * 1e3 / kRuns);
  std::printf(
      "figure startup_inventory/own_cpu: %.1f%% of wall over %d builds (%.1f of %.1f ms; builds "
      "%.1f%%..%.1f%%; goal <= %.0f%%) %s\n",
      100 * share, kRuns, total.cpu * 1e3, total.wall * 1e3, 100 * lowest, 100 * highest,
      100 * kMaxOwnCpuShare, cpu_met ? "MET" : "MISSED");
  std::printf("figure startup_inventory/no_repeated_command: %s\n", repeats ? "MISSED" : "MET");
  return cpu_met && !repeats ? 0 : 1;
}
