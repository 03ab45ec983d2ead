#include "hids/c_ossec_agents.h"

#include "hids/c_ossec.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/stand_in.h"
#include "support/stand-ins/wdb_daemon.h"
#include "sysinfo/sysinfo.h"

using namespace c_ossec;
using standin::WdbDaemon;

namespace {

// Ages in the tests count back from this moment: a keepalive of 1700000090 is 10 seconds old.
constexpr std::int64_t kNow = 1700000100;  // 2023-11-14 22:15:00 UTC

class Agents : public sandbox::Test {
 protected:
  // TZ must be set before tzset, which is what makes local time formatting pick it up. The old
  // clock and deadlines are kept so that TearDown can put them back; both are process-wide and
  // would leak into later tests.
  void SetUp() override {
    sandbox::Test::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    old_clock_ = core::SetClock([] { return core::FromUnixSeconds(kNow); });
    // Short deadlines keep the test with a silent daemon from waiting long.
    old_deadlines_ = wdbclient::SetDeadlines({std::chrono::milliseconds(300), std::chrono::milliseconds(5000)});
    sysinfo::ResetForTests();
    auto sys = std::make_shared<sysinfo::system::System>();
    sys->ID.Hostname = "hub";
    sys->OS.Name = "Debian";
    sys->OS.Version = "12";
    sysinfo::Instance().System = sys;
    ResetState();
    State().Version = "4.7.2";
    // Both callbacks capture this and append to the fixture's vectors. TearDown clears them, since
    // they would otherwise point at a destroyed fixture.
    InitZIB([this](int, std::string_view m) { errors.emplace_back(m); },
            [this](int, std::string_view m) { debug.emplace_back(m); });
  }
  void TearDown() override {
    core::SetClock(old_clock_);
    wdbclient::SetDeadlines(old_deadlines_);
    InitZIB(nullptr, nullptr);
    ResetState();
    sysinfo::ResetForTests();
  }
  std::vector<std::string> errors, debug;
  core::Clock old_clock_;
  wdbclient::Deadlines old_deadlines_;
};

// Creates a real SQLite file through the sqlite3 program, with `rows` run after the schema. -bail
// stops at the first bad statement, so a mistyped row shows up here with sqlite3's output instead
// of as a puzzling listing later. ASSERT leaves only this helper, not the calling test.
void BuildGlobalDB(const std::string& rows) {
  std::filesystem::create_directories("/var/ossec/queue/db");
  sandbox::WriteFile("/tmp/global.sql",
                     "CREATE TABLE agent (id INTEGER PRIMARY KEY, name TEXT, ip TEXT, register_ip TEXT, os_name TEXT,"
                     " os_version TEXT, version TEXT, last_keepalive INTEGER, \"group\" TEXT, connection_status TEXT,"
                     " disconnection_time INTEGER);"
                     "CREATE TABLE \"group\" (id INTEGER PRIMARY KEY, name TEXT);"
                     "CREATE TABLE belongs (id_agent INTEGER, id_group INTEGER);" +
                         rows);
  std::string out;
  ASSERT_EQ(sandbox::Run({"sqlite3", "-bail", "-cmd", ".read /tmp/global.sql", "/var/ossec/queue/db/global.db", ".quit"},
                         &out),
            0)
      << out;
}

// Three agents take different paths through the listing: 1 has a full inventory entry and a recent
// keepalive, 12 has a keepalive later than the clock and a path-like os_major, and 13 has never
// connected and has no entry. The manager is added in front, which makes four.
TEST_F(Agents, ListFromGlobalDatabase) {
  BuildGlobalDB(
      "INSERT INTO agent VALUES (1,'web1','','any','Ubuntu','22.04','HIDS v4.7.10',1700000090,'web','active',0);"
      "INSERT INTO agent VALUES (12,'db1','10.0.0.12','any','','9','',1700000200,'default,web','active',0);"
      "INSERT INTO agent VALUES (13,'new','10.0.0.13','any','','','',NULL,NULL,'never_connected',0);"
      "INSERT INTO \"group\" VALUES (1,'default'),(2,'web');"
      "INSERT INTO belongs VALUES (1,2),(12,2);");
  sandbox::WriteFile(kRepoVersionFile, "OSSEC_AGENT_VERSION_LINUX = 4.7.2\nQUV_AGENT_VERSION_LINUX=2.1\n");
  sandbox::WriteFile(kAgentDBMapPath,
                     R"({"InventoryMap":{"1":{"ossec_agent_version":"4.7.10","os_platform":"ubuntu",)"
                     R"("os_codename":"jammy","architecture_alt":"amd64","clamav_signature_version":"27000"},)"
                     R"("12":{"os_platform":"rocky","os_major":"../../etc","architecture":"x86_64"}}})");
  sandbox::WriteFile(std::string(kRepoRoot) + "ubuntu/dists/jammy/main/binary-amd64/Packages",
                     "Package: zlib\nVersion: 1.2.3\n\nPackage: ossec-hids-agent\nVersion: 4.7.2-1\n");
  // Keyed by the padded id "012", while the inventory map above uses the plain "12". The time
  // equals 22:00:00 UTC, 15 minutes before the fixed clock.
  sandbox::WriteFile(kAgentLastPath, R"({"012":"2023-11-14T23:00:00+01:00"})");
  WdbDaemon d;
  // The reply carries spaces around the word; the listing is expected to trim them to "passed".
  d.sql["1 SELECT result FROM sca_check WHERE id=48160"] = R"([{"result":" passed "}])";
  ASSERT_TRUE(d.Start());

  AgentList l = AgentListGet();
  ASSERT_FALSE(l.error) << l.error->text();
  ASSERT_EQ(l.agents.size(), 4u);
  const TAgent &m = l.agents[0], &a1 = l.agents[1], &a12 = l.agents[2], &a13 = l.agents[3];
  EXPECT_EQ(m.ID, "000");
  EXPECT_EQ(m.Name, "hub");
  EXPECT_EQ(m.Status, "0");
  EXPECT_EQ(m.OssecVersion, "4.7.2");
  EXPECT_FALSE(m.AllowRemove);
  // The group sets hold positions in l.agents, not agent ids: 0 is the manager and 3 is agent 13,
  // whose group column is NULL. l.ids gives the same kind of position for a padded id.
  EXPECT_EQ(l.groups.at(kUnassignedAgents), (std::set<int>{0, 3}));
  EXPECT_EQ(l.groups.at("web"), (std::set<int>{1, 2}));  // GroupName web beats "default,web"
  EXPECT_EQ(l.ids.at("012"), 2);

  EXPECT_EQ(a1.ID, "001");
  EXPECT_EQ(a1.IP, "any");
  // Status is the age in seconds of the last sign of life: 1700000100 - 1700000090 = 10.
  EXPECT_EQ(a1.Status, "10");
  EXPECT_EQ(a1.EventLast, "2023-11-14 22:14:50");
  EXPECT_EQ(a1.ClamAVStatus, "passed");
  EXPECT_EQ(a1.OssecVersionStatus, "newer");  // 4.7.10 beyond the repository's 4.7.2
  EXPECT_EQ(a1.OssecVersionNewer, "4.7.2");   // the third parts compared as text
  EXPECT_EQ(a1.RepoQuvVersion, "2.1");
  EXPECT_TRUE(a1.AllowRemove);

  // A keepalive in the future: the last-seen file in its own zone.
  EXPECT_EQ(a12.Status, "900");
  EXPECT_EQ(a12.EventLast, "2023-11-14 23:00:00");
  // Agent 12 has an OS version of 9 but no name and shows "(unknown)"; agent 13 has neither and
  // its name stays empty.
  EXPECT_EQ(a12.OSName, "(unknown)");
  EXPECT_EQ(a12.ClamAVStatus, "");  // the entry's signature version, empty
  EXPECT_EQ(a12.OssecVersionStatus, "unknown");

  EXPECT_EQ(a13.Status, "");
  EXPECT_EQ(a13.EventLast, "(no data)");
  EXPECT_EQ(a13.OSName, "");
  EXPECT_EQ(a13.ClamAVStatus, "");  // with a map, the missing entry's
  // Per listing every version file is read once; a steered path is refused as missing.
  EXPECT_EQ(debug, std::vector<std::string>{"c_ossec.agentSqliteGet:error: file does not exist: "
                                            "/var/www/html/channels/quv-hub-repo/rocky/../../etc/x86_64/RPMS/VERSION"});
  // One daemon connection serves the ClamAV queries of the whole listing.
  EXPECT_EQ(d.Connections(), 1);
}

// No database was built, so the listing cannot start. The result has to be wholly empty, without
// even the manager's entry, so that a caller cannot take a partial list for a complete one.
TEST_F(Agents, ListingFailureIsReported) {
  AgentList l = AgentListGet();
  ASSERT_TRUE(l.error);
  EXPECT_TRUE(l.agents.empty());
  EXPECT_TRUE(l.ids.empty());
  EXPECT_TRUE(l.groups.empty());
}

// Separates two kinds of daemon trouble. An error reply concerns one agent and the queries go on,
// while a missing reply stops further queries, so a hung daemon costs one deadline and not one per
// agent. The agents themselves are still listed.
TEST_F(Agents, ClamQueriesStopAfterADeadline) {
  BuildGlobalDB(
      "INSERT INTO agent VALUES (1,'a','x','any','o','1','v',1700000090,'','active',0);"
      "INSERT INTO agent VALUES (2,'b','x','any','o','1','v',1700000090,'','active',0);"
      "INSERT INTO agent VALUES (3,'c','x','any','o','1','v',1700000090,'','active',0);");
  WdbDaemon d;
  d.hook = [](const std::string& c, int) -> std::optional<WdbDaemon::Action> {
    if (c.starts_with("agent 1 ")) return WdbDaemon::Action{.body = "err no table"};
    if (c.starts_with("agent 2 ")) return WdbDaemon::Action{.withhold = true};
    return std::nullopt;
  };
  ASSERT_TRUE(d.Start());
  AgentList l = AgentListGet();
  ASSERT_EQ(l.agents.size(), 4u);
  EXPECT_EQ(d.Commands().size(), 3u);  // the manager, 1, 2; agent 3 is not asked after 2's silence
  for (const auto& a : l.agents) EXPECT_EQ(a.ClamAVStatus, "") << a.ID;
}

TEST_F(Agents, GroupAgents) {
  const std::string lines =
      "7||web1||10.0.0.7||any||Ubuntu||22||v||1700000090||web||active||0||||web||uid-7||endpoint_uid\n"
      "8||db1||10.0.0.8||any||Ubuntu||22||v||1700000090||default,web||active||0||||web\n"
      "9||short\n"
      "10||free||10.0.0.10||any||Ubuntu||22||v||1700000090||||active||0||||\n";
  sandbox::RecordingStandIn wdbclient(kWdbClientProgram, {.stdout_text = lines});
  auto g = groupAgentsGet("web", {}, {{"007", "2024-01-01"}});
  EXPECT_FALSE(g.failed);
  ASSERT_EQ(g.agents.size(), 1u);
  EXPECT_EQ(g.agents[0].ID, "007");
  EXPECT_TRUE(g.agents[0].IsIsolated);
  EXPECT_EQ(g.agents[0].IsolatedDate, "2024-01-01");
  EXPECT_TRUE(g.agents[0].AllowRename);
  EXPECT_EQ(g.agents[0].ClamAVStatus, "failed");
  EXPECT_EQ(wdbclient.Calls().back().argv, (std::vector<std::string>{kWdbClientProgram, "list-agents", "web"}));
  EXPECT_EQ(errors, std::vector<std::string>{"groupAgentsGet:len:2:parts:[\"9\" \"short\"]"});

  // Asking for the unassigned agents passes no group name to the program, so the selection happens
  // on its full output. The manager comes first although no line describes it, followed by agent
  // 10 with its empty group column.
  auto u = groupAgentsGet(kUnassignedAgents, {}, {});
  ASSERT_EQ(u.agents.size(), 2u);
  EXPECT_EQ(u.agents[0].ID, "000");
  EXPECT_EQ(u.agents[1].ID, "010");
  EXPECT_EQ(wdbclient.Calls().back().argv, (std::vector<std::string>{kWdbClientProgram, "list-agents"}));

  struct Case {
    const char* name;
    std::function<void()> lay;
    std::string log;
  } cases[] = {
      {"exit code", [&] { wdbclient.Answer({.stdout_text = lines, .stderr_text = " no socket \n", .exit = 3}); },
       "groupAgentsGet:error:web:no socket"},
      {"exit code, silent", [&] { wdbclient.Answer({.exit = 1}); }, "groupAgentsGet:error:web:<nil>"},
      {"over-long line",
       [&] { wdbclient.Answer({.stdout_text = lines + std::string(kMaxAgentLine + 1, 'x') + "\n"}); },
       "groupAgentsGet:error:web:line 6 too long"},
      {"cannot start", [&] { wdbclient.CannotStart(); }, "groupAgentsGet:error:web:"},
  };
  // Failures of the program as a whole, unlike one short line, discard the agents too: the exit
  // code 3 and over-long cases also print good lines, yet no agent may come back. The stderr text
  // is trimmed before logging, and "<nil>" stands in when there was none.
  for (const auto& c : cases) {
    errors.clear();
    c.lay();
    auto f = groupAgentsGet("web", {}, {});
    EXPECT_TRUE(f.failed) << c.name;
    EXPECT_TRUE(f.agents.empty()) << c.name;
    ASSERT_FALSE(errors.empty()) << c.name;
    // A prefix comparison, because the reason for a failed start follows the last colon and comes
    // from the system.
    EXPECT_EQ(errors.back().substr(0, c.log.size()), c.log) << c.name << ": " << errors.back();
  }
}

// The platform picks the file format. For ubuntu it is a package index: the version after an
// ossec-hids-agent line counts, "4.7.2-1" loses its revision, and the last such package wins, so
// 4.8.1 replaces 4.10.2. For rocky the first VERSION= line wins.
TEST_F(Agents, RepositoryVersions) {
  const std::string p = "/tmp/repo/VERSION";
  struct Case {
    const char* platform;
    std::optional<std::string> file;
    std::string want;
    std::string error;
  } cases[] = {
      {"ubuntu", "Package: ossec-hids-agent\nVersion: 4.7.2-1\n", "4.7.2", ""},
      {"ubuntu", "Package: ossec-hids-agent\nVersion: 4.10.2\nPackage: ossec-hids-agent\nVersion: 4.8.1\n", "4.8.1", ""},
      {"ubuntu", "Package: zlib\n", "", ""},
      {"ubuntu", "Version: 1.0.0\nPackage: ossec-hids-agent", "", "could not find agent version in file: " + p},
      {"rocky", "NAME=x\nVERSION=4.7.1\nVERSION=9\n", "4.7.1", ""},
      {"rocky", "NAME=x\n", "", "could not find agent version in file: " + p},
      {"rocky", std::nullopt, "", "file does not exist: " + p},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so that the case without one really finds nothing at the
    // path.
    std::filesystem::remove(p);
    if (c.file) sandbox::WriteFile(p, *c.file);
    auto v = ReadRepoAgentVersion(c.platform, p);
    if (c.error.empty()) {
      ASSERT_TRUE(v) << v.error().text();
      EXPECT_EQ(*v, c.want);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().text(), c.error);
    }
  }
  EXPECT_FALSE(compareVersions("4.8.0", "4.7.5"));
  EXPECT_FALSE(compareVersions("4.7", "4.7.1"));
  EXPECT_TRUE(compareVersions("4.7.9", "4.7.10"));

  // An out parameter separate from the returned path, so a caller can tell an unacceptable path
  // part from a platform that has no version file.
  bool refused = false;
  TAgentDatabaseInventory e;
  e.OssecAgentArchitecture = "x86_64";
  e.OsPlatform = "solaris";
  e.OsMajor = "10";
  e.OsRelease = "5.10";
  EXPECT_EQ(RepoVersionFile(e, refused), "/var/www/html/channels/quv-hub-repo/solaris/opencsw/x86_64/5.10/VERSION");
  EXPECT_FALSE(refused);
  // The release becomes a directory name in the path, so ".." would climb out of the platform's
  // directory.
  e.OsRelease = "..";
  RepoVersionFile(e, refused);
  EXPECT_TRUE(refused);
  // A platform without a repository layout yields an empty path. refused is still true from the
  // call before and is not checked again.
  e.OsPlatform = "darwin";
  EXPECT_EQ(RepoVersionFile(e, refused), "");

  // Map keys are plain numbers while agent ids are padded to three digits, so "012" must find "12"
  // and "000" must find "0". An id without an entry gives an empty inventory, not an error.
  std::map<std::string, TAgentDatabaseInventory> m;
  m["12"].OsPlatform = "x";
  m["0"].OsPlatform = "m";
  EXPECT_EQ(inventoryEntry("012", m).OsPlatform, "x");
  EXPECT_EQ(inventoryEntry("000", m).OsPlatform, "m");
  EXPECT_EQ(inventoryEntry("5", m).OsPlatform, "");
  EXPECT_EQ(agentIDToInt("  ").error().text(), "empty agent id");
}

}  // namespace
