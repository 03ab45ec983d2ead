// nightly_fold: the nightly report's one pass over yesterday's alert log (the follower's pass with
// the real parse callback, no sleeps) against jq and Python doing the same fold (json.loads, the
// deciding fields' types, the pattern), on a generated log of 300 MB (and 1 GB with --large). Both
// sides run as child processes, interleaved and repeated; each side's report must equal the one the
// generator folded. Figures: CPU time of ours against Python's (goal: at least 10x less), bytes per
// CPU second, and the fold's own peak RSS (goal: at most 64 MB). jq (raw lines, fromjson?, the same
// fold; goal at least 20x) runs at 300 MB only. The fixture country database is in place. Not yet:
// the 10 GB RSS run and the 1,000,000-key figure.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/wu_common.h"
#include "core/wu_logwatch.h"
#include "gen_alerts.h"
#include "nightly/nightly.h"

extern char** environ;

namespace {

constexpr int kRounds = 3;
constexpr double kPythonGoal = 10;
constexpr double kJqGoal = 20;
constexpr double kRssGoalMb = 64;

std::string Decimal(const std::string& source) {
  auto n = wu_common::IPv4ToLongint(source);
  return n ? std::to_string(*n) : "0";
}

// The fold in a fresh process: prints "rule\tcount\tsrc_ip" lines.
int Fold(const std::string& path) {
  wu_logwatch::TLogWatch watch;
  watch.SkipOverlong = true;
  auto init = watch.Init(path, 1, 0, 0, 0, nightly::zib_security_events_handler_parse_json, {}, {},
                         {}, {}, {}, [&](std::string_view) { watch.Stop(); });
  if (!init || !watch.Start()) return 2;
  watch.Join();
  if (!nightly::PassComplete(watch)) return 3;
  for (const auto& e : nightly::Report().by_ip)
    std::printf("%s\t%llu\t%s\n", e.rule_id.c_str(), static_cast<unsigned long long>(e.tmp),
                e.src_ip.c_str());
  return 0;
}

struct ChildRun {
  double cpu = 0;
  long rss_kb = 0;
  std::string out;
  int status = -1;
};

ChildRun RunChild(const std::vector<std::string>& argv) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return run;
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu = sec(ru.ru_utime) + sec(ru.ru_stime);
  run.rss_kb = ru.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

int Measure(const std::string& label, std::uint64_t bytes, const std::string& dir, bool with_jq) {
  std::string path = dir + "/ossec-alerts-" + label + ".json";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 2;
  bench::AlertGenerator gen(20261226, 300);
  bench::GeneratedLog log = gen.Write(f, bytes);
  std::fclose(f);

  std::string want_ours, want_python;
  for (const auto& e : log.fold) {
    want_ours += fmt::format("{}\t{}\t{}\n", e.rule_id, e.count, Decimal(e.source));
    want_python += fmt::format("{}\t{}\t{}\n", e.rule_id, e.count, e.source);
  }
  char exe[4096];
  ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return 2;
  exe[len] = 0;
  const std::string src = ZIB_SOURCE_DIR_DEFAULT;
  struct Side {
    const char* name;
    std::vector<std::string> argv;
    const std::string* want;
    double cpu = 0;
    long rss_kb = 0;
  };
  std::vector<Side> sides = {
      {"ours", {exe, "--fold", path}, &want_ours},
      {"Python", {"python3", src + "/bench/nightly_fold.py", path}, &want_python},
  };
  if (with_jq)
    sides.push_back(
        {"jq", {"jq", "-n", "-R", "-r", "-f", src + "/bench/nightly_fold.jq", path}, &want_python});
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < sides.size(); ++i) {
      Side& side = sides[(i + static_cast<std::size_t>(round)) % sides.size()];  // rotate the order
      ChildRun run = RunChild(side.argv);
      if (run.status != 0 || run.out != *side.want) {
        std::printf("nightly_fold: the %s side of %s: status %d, report %s\n", side.name,
                    label.c_str(), run.status, run.out == *side.want ? "equal" : "differs");
        ++failures;
      }
      side.cpu += run.cpu;
      side.rss_kb = std::max(side.rss_kb, run.rss_kb);
    }
  }
  std::remove(path.c_str());
  const Side& ours = sides[0];
  bool met = failures == 0;
  struct Goal {
    std::size_t side;
    double times;
  };
  std::vector<Goal> goals = {{1, kPythonGoal}};
  if (with_jq) goals.push_back({2, kJqGoal});
  for (const Goal& g : goals) {
    const Side& base = sides[g.side];
    double ratio = ours.cpu > 0 ? base.cpu / ours.cpu : 0;
    bool ok = failures == 0 && ratio >= g.times;
    met = met && ok;
    std::printf(
        "figure nightly_fold/%s_%s: %.1fx less CPU than %s (goal >= %.0fx; %.2f s against %.2f s "
        "over %d rounds) %s\n",
        base.name, label.c_str(), ratio, base.name, g.times, ours.cpu, base.cpu, kRounds,
        ok ? "MET" : "MISSED");
  }
  std::string rates;
  for (const Side& side : sides)
    rates += fmt::format(
        "{}{:.0f} MB/s {}", rates.empty() ? "" : ", ",
        side.cpu > 0 ? kRounds * static_cast<double>(log.bytes) / side.cpu / 1e6 : 0, side.name);
  std::printf(
      "figure nightly_fold/bytes_per_cpu_second_%s: %s (%llu lines, %zu rule ids; recorded)\n",
      label.c_str(), rates.c_str(), static_cast<unsigned long long>(log.lines), log.fold.size());
  double rss_mb = static_cast<double>(ours.rss_kb) / 1024;
  bool small = failures == 0 && rss_mb <= kRssGoalMb;
  std::printf("figure nightly_fold/peak_rss_%s: %.1f MB (goal <= %.0f MB) %s\n", label.c_str(),
              rss_mb, kRssGoalMb, small ? "MET" : "MISSED");
  return met && small ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--fold") return Fold(argv[2]);
  if (argc == 4 && std::string(argv[1]) == "--generate") {  // the log alone, for profiling
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 2;
    bench::AlertGenerator(20261226, 300).Write(f, std::stoull(argv[3]));
    return std::fclose(f) == 0 ? 0 : 2;
  }
  bool large = argc == 2 && std::string(argv[1]) == "--large";
  // --bytes N: one run of N bytes only (a quick look).
  std::uint64_t only = argc == 3 && std::string(argv[1]) == "--bytes" ? std::stoull(argv[2]) : 0;
  // The fixture country database, as the fold looks codes up.
  std::string db = "/var/quv/data/GeoLite2-Country.mmdb";
  ChildRun made =
      RunChild({"sh", "-c",
                fmt::format("mkdir -p /var/quv/data && perl {}/tests/nightly/make_country_mmdb.pl "
                            "{} 203.0.0.0/16=AU 2001:db8::/32=JP 198.51.100.0/24=NL",
                            ZIB_SOURCE_DIR_DEFAULT, db)});
  if (made.status != 0) {
    std::printf("nightly_fold: cannot write the country database\n");
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp ? tmp : "/tmp";
  if (only) return Measure(std::to_string(only) + "B", only, dir, true);
  int status = Measure("300MB", 300'000'000, dir, true);  // jq at 300 MB only
  if (large) status |= Measure("1GB", 1'000'000'000, dir, false);
  return status;
}
