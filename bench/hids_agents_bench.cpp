// The agent inventory over 2,000 ubuntu agents (3,000 membership rows) with a 5 MB package index
// and the database daemon stand-in answering each agent's ClamAV query; against the bare sqlite3
// listing, one read of the version file and one raw request and reply per row to the same
// stand-in. A second benchmark counts, per listing, the reads of the version file and the daemon
// connections, which must not grow with the agents.
//
// It lays /var/ossec and /var/www, so it runs inside the test sandbox:
//   tests/support/sandbox-run -- build/bench/hids_agents_bench
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/exec.h"
#include "core/wu_file.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_agents.h"
#include "hids/wdbclient.h"
#include "ratio.h"
#include "support/stand-ins/wdb_daemon.h"

namespace {

// The comma expression calls Goal during static initialisation, before main runs the benchmarks;
// ours may take at most twice the baseline's time.
const bool kGoals = (bench::Goal("agent_list", 2.0), true);

constexpr int kAgents = 2000;
const std::string kPackages =
    std::string(c_ossec::kRepoRoot) + "ubuntu/dists/jammy/main/binary-amd64/Packages";

// An empty error means everything is laid. The daemon is owned here so that it outlives the single
// call that starts it.
struct Fixture {
  std::string error;
  std::unique_ptr<standin::WdbDaemon> daemon;
};

// Builds the fixture on the first call and gives later callers the same result, a failure
// included. AgentList and Counts call it before their loops, so laying the files is not timed.
Fixture& Lay() {
  static Fixture f = [] {
    Fixture f;
    // Comes before the first change to the disk, because the steps below delete a database under
    // /var/ossec.
    if (std::getenv("ZIB_SANDBOX") == nullptr) {
      f.error = "run it inside the test sandbox (tests/support/sandbox-run)";
      return f;
    }
    std::filesystem::create_directories("/var/ossec/queue/db");
    // Tables left from an earlier run would make CREATE TABLE fail.
    std::filesystem::remove("/var/ossec/queue/db/global.db");
    std::ofstream sql("/tmp/agents-bench.sql");
    sql << "CREATE TABLE agent (id INTEGER PRIMARY KEY, name TEXT, ip TEXT, register_ip TEXT, os_name TEXT,"
           " os_version TEXT, version TEXT, last_keepalive INTEGER, \"group\" TEXT, connection_status TEXT,"
           " disconnection_time INTEGER);\nCREATE TABLE \"group\" (id INTEGER PRIMARY KEY, name TEXT);\n"
           "CREATE TABLE belongs (id_agent INTEGER, id_group INTEGER);\nBEGIN;\n";
    for (int g = 1; g <= 20; ++g) sql << "INSERT INTO \"group\" VALUES (" << g << ",'g" << g << "');\n";
    std::string map = "{\"InventoryMap\":{";
    for (int i = 1; i <= kAgents; ++i) {
      sql << "INSERT INTO agent VALUES (" << i << ",'agent" << i << "','10.1." << i / 250 << "." << i % 250
          << "','any','Ubuntu','22.04','HIDS v4.7.2',1700000000,'g" << i % 20 + 1 << "','active',0);\n";
      sql << "INSERT INTO belongs VALUES (" << i << "," << i % 20 + 1 << ");\n";
      // Even ids get a second row, hence 2,000 + 1,000 = 3,000 rows. The two groups differ because
      // 7 is no multiple of 20: agent 2 is in groups 3 and 10.
      if (i % 2 == 0) sql << "INSERT INTO belongs VALUES (" << i << "," << (i + 7) % 20 + 1 << ");\n";
      if (i > 1) map += ",";
      // The platform, codename and architecture are the ones in the path of kPackages, alike for
      // all agents.
      map += "\"" + std::to_string(i) +
             "\":{\"os_platform\":\"ubuntu\",\"os_codename\":\"jammy\",\"architecture_alt\":\"amd64\","
             "\"ossec_agent_version\":\"4.7.2\"}";
    }
    // One transaction holds all 5,020 inserts, which spares sqlite a commit per row.
    sql << "COMMIT;\n";
    sql.close();
    map += "}}";
    auto r = exec::Exec({{"sqlite3", "-bail", "-cmd", ".read /tmp/agents-bench.sql", "/var/ossec/queue/db/global.db",
                          ".quit"}});
    if (!exec::Succeeded(r)) {
      f.error = "sqlite3: " + r.Stderr;
      return f;
    }
    std::filesystem::create_directories("/var/quv/data");
    std::ofstream(c_ossec::kAgentDBMapPath) << map;
    std::filesystem::create_directories(std::filesystem::path(kPackages).parent_path());
    std::ofstream pk(kPackages);
    for (int i = 0; pk.tellp() < 5 * 1024 * 1024; ++i)
      pk << "Package: lib" << i << "-tools\nVersion: 1.2." << i << "\nArchitecture: amd64\nDescription: "
         << std::string(120, 'x') << "\n\n";
    // The agent's own package comes last, so a search from the top passes the 5 MiB of other
    // entries first.
    pk << "Package: ossec-hids-agent\nVersion: 4.7.2-1\n";
    pk.close();
    f.daemon = std::make_unique<standin::WdbDaemon>();
    if (!f.daemon->Start()) f.error = "daemon stand-in did not start";
    return f;
  }();
  return f;
}

std::string Ours() {
  auto l = c_ossec::AgentListGet();
  if (l.error) return l.error->text();
  // 3,000 membership rows plus one more entry; an agent in two groups is listed twice.
  if (l.agents.size() != 3001) return "unexpected listing of " + std::to_string(l.agents.size());
  return "";
}

std::string Baseline() {
  auto r = exec::ExecTimeout({{"sqlite3", "-separator", "||", "-bail", "-cmd", ".timeout 3000",
                               "/var/ossec/queue/db/global.db", wdbclient::kGlobalDBQuery}},
                             std::chrono::seconds(60));
  if (!exec::Succeeded(r)) return "sqlite3 failed";
  auto lines = r.Lines();
  auto version = wu_file::FileReadBytes(kPackages);
  if (!version) return version.error().text();
  wdbclient::Client c(wdbclient::FullSocketPath(""));
  // The bound is inclusive, so 3,001 requests go out, as many as Ours expects entries. Replies are
  // checked for success and then dropped.
  for (std::size_t i = 0; i <= lines.size(); ++i) {
    auto q = c.QueryEx("agent " + std::to_string(i) + " sql SELECT result FROM sca_check WHERE id=48160");
    if (!q) return q.error().text();
  }
  return lines.size() == 3000 ? "" : "unexpected row count";
}

void AgentList(benchmark::State& state) {
  if (!Lay().error.empty()) {
    state.SkipWithError(Lay().error.c_str());
    return;
  }
  bench::Interleave(state, Baseline, Ours);
}

// Reads of the version file and daemon connections for one listing.
void Counts(benchmark::State& state) {
  if (!Lay().error.empty()) {
    state.SkipWithError(Lay().error.c_str());
    return;
  }
  // Non-blocking, so that the read below fails and ends its loop once the queue is empty, instead
  // of waiting for more.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Added after Lay has written the file, so the fixture's own opens are not counted.
  inotify_add_watch(fd, kPackages.c_str(), IN_OPEN);
  double reads = 0, connections = 0;
  for (auto _ : state) {
    int before = Lay().daemon->Connections();
    std::string e = Ours();
    if (!e.empty()) state.SkipWithError(e.c_str());
    connections += Lay().daemon->Connections() - before;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
      for (ssize_t off = 0; off < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        reads += 1;
        // Records vary in size: a header plus len bytes of name, with len zero when the watch is
        // on a file itself.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
  }
  close(fd);
  state.counters["version_file_reads"] = benchmark::Counter(reads, benchmark::Counter::kAvgIterations);
  state.counters["daemon_connections"] = benchmark::Counter(connections, benchmark::Counter::kAvgIterations);
  // Both totals must equal the iterations, 3 as registered below, so a listing that never opens
  // the file or never connects fails as well.
  if (reads != static_cast<double>(state.iterations()) || connections != static_cast<double>(state.iterations()))
    state.SkipWithError("missed: a listing read the version file or dialled the daemon more than once");
}

// Interleave needs UseManualTime, and the part before the slash must equal the name given to Goal,
// or the times and the goal land in separate figures.
BENCHMARK(AgentList)->Name("agent_list/interleaved")->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(Counts)->Name("agent_list_counts")->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
