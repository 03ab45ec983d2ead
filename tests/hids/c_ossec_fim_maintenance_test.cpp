/*
 * Runs the FIM maintenance rebuild in a sandboxed file system and checks the two files it writes:
 * a list of hosts for windows that cover all alerts, and a rules file for windows limited to paths
 * or rule ids. The fixture pins the clock and the manager's name and collects log lines and
 * printed output. Tests lay down window documents and stand in for the agent-listing program. They
 * then start the rebuild through the scan step in Check or directly with RebuildEnforcement, which
 * needs the hooks filled by InitZIB or Init to do its full work.
 */
#include "hids/c_ossec_fim_maintenance.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "documents/fimmaintenance.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_agents.h"
#include "hids/c_ossec_setup.h"
#include "hids/c_ossec_steps.h"
#include "hids/wdbclient.h"
#include "support/sandbox.h"
#include "support/stand_in.h"
#include "sysinfo/sysinfo.h"

using namespace c_ossec;

namespace {

// Lies inside the default span of Window(), which ends 1 h 45 min later at midnight. A window that
// ends at 12:00 the same day is already over by 10 h 15 min.
constexpr std::int64_t kNow = 1700000100;  // 2023-11-14 22:15:00 UTC
// Window documents of groups are read from here, with a subgroup nested in its parent's directory.
const std::string R = "/var/quv/etc/agents";
const std::string S = "/var/ossec/etc/shared";
// Holds one "host:" line for each host whose FIM alerts are all suppressed. Windows limited to
// paths or rule ids go to kRules instead.
const std::string kList = "/var/ossec/etc/lists/fim-maintenance";
const std::string kRules = "/var/ossec/etc/rules.d/99_zz_xog_fim_maintenance.xml";

// Builds an enabled window document. The lists argument is raw JSON members without a leading
// comma; the comma is added here only when there is something to add, so Window("all", "") stays
// valid JSON.
std::string Window(const std::string& kind, const std::string& lists, const std::string& until = "2023-11-15T00:00:00Z") {
  return R"({"enabled":true,"since":"2023-11-14T00:00:00Z","until":")" + until + R"(","scope_kind":")" + kind +
         "\"" + (lists.empty() ? "" : "," + lists) + "}";
}

// One line of the product's agent-listing program for an agent of a group.
std::string ListedAgent(const std::string& id, const std::string& name, const std::string& group) {
  // The id also serves as the last octet of the address, so it must be a small number. The group
  // is written twice, as the line carries it in two fields.
  return id + "||" + name + "||10.0.0." + id + "||any||Ubuntu||22||v||1700000090||" + group + "||active||0||||" +
         group + "\n";
}

// Tells whether a file was replaced: a file written anew and renamed into place gets another
// inode, while an untouched one keeps its own. A missing file gives 0.
ino_t Inode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Gives each test a clean tree, a fixed time and fresh package state, and puts the global hooks
// back afterwards. The members double as sinks: the log callback fills errors, the interaction
// fills output, and the scan sets changes.
class FimMaintenance : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The clock and the deadlines are process-wide, so the former values are kept for TearDown to
    // restore.
    old_clock_ = core::SetClock([] { return core::FromUnixSeconds(kNow); });
    old_deadlines_ = wdbclient::SetDeadlines({std::chrono::milliseconds(300), std::chrono::milliseconds(5000)});
    sysinfo::ResetForTests();
    auto sys = std::make_shared<sysinfo::system::System>();
    // The manager itself counts as a host of a global window, so this name turns up in the list as
    // "hub:".
    sys->ID.Hostname = "hub";
    sysinfo::Instance().System = sys;
    // The reset comes before the assignments below, which it would otherwise wipe.
    ResetState();
    State().Version = "4.7.2";
    // Uses the ids of the user running the tests as the owner the package works with.
    State().Uid = static_cast<int>(::getuid());
    State().Gid = static_cast<int>(::getgid());
    // Hooks are emptied first and filled again by InitZIB, so each test starts with the slots set
    // by the start-up and not by an earlier test.
    ResetFimMaintenanceHooksForTest();
    // Each log line is kept as "level:message", for example "0:c_ossec...", which is the form the
    // expectations use. The callback captures the fixture, so TearDown has to replace it before
    // the fixture goes away.
    InitZIB([this](int level, std::string_view m) { errors.push_back(std::to_string(level) + ":" + std::string(m)); },
            nullptr);
    std::filesystem::remove_all(R);
    std::filesystem::remove_all(S);
    // This is the global window. Left behind by another test, it would hide the group windows.
    std::filesystem::remove_all("/var/quv/etc/fim_maintenance.json");
    std::filesystem::create_directories("/var/ossec/etc/rules.d");
    std::filesystem::create_directories("/var/ossec/etc/lists");
    std::filesystem::remove(kList);
    std::filesystem::remove(kRules);
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.NoColor = true;
    // Collects the printed check lines. The text piles up, so a test clears output before each run
    // whose lines it compares.
    ctx->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { output += t; };
  }
  void TearDown() override {
    core::SetClock(old_clock_);
    wdbclient::SetDeadlines(old_deadlines_);
    ResetFimMaintenanceHooksForTest();
    InitZIB(nullptr, nullptr);
    ResetState();
    sysinfo::ResetForTests();
  }

  // The global database the agent listing reads with sqlite3; agents "a1".."aN" without a group.
  void GlobalDB(int agents) {
    // The column "group" and the table of that name are quoted because GROUP is an SQL keyword.
    std::string sql =
        "CREATE TABLE agent (id INTEGER PRIMARY KEY, name TEXT, ip TEXT, register_ip TEXT, os_name TEXT,"
        " os_version TEXT, version TEXT, last_keepalive INTEGER, \"group\" TEXT, connection_status TEXT,"
        " disconnection_time INTEGER);"
        "CREATE TABLE \"group\" (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE belongs (id_agent INTEGER, id_group INTEGER);";
    // With agents = 2 this adds a1 and a2, both active and with a last keepalive ten seconds
    // before kNow.
    for (int i = 1; i <= agents; ++i)
      sql += "INSERT INTO agent VALUES (" + std::to_string(i) + ",'a" + std::to_string(i) +
             "','10.0.0.1','any','Ubuntu','22','v',1700000090,NULL,'active',0);";
    std::filesystem::create_directories("/var/ossec/queue/db");
    // An old database would make CREATE TABLE fail, and the helper is called once per case in a
    // loop.
    std::filesystem::remove(State().GlobalDBPath);
    sandbox::WriteFile("/tmp/global.sql", sql);
    std::string out;
    // The -bail option makes sqlite3 stop at the first SQL error, and the output is shown if the
    // exit code is not zero. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(sandbox::Run({"sqlite3", "-bail", "-cmd", ".read /tmp/global.sql", State().GlobalDBPath, ".quit"}, &out),
              0)
        << out;
  }
  // Creates each group on both sides. The shared side is flat: "web/api" becomes web/api under R
  // but plain api under S.
  void Groups(const std::vector<std::string>& dirs) {
    for (const auto& d : dirs) {
      std::filesystem::create_directories(R + "/" + d);
      std::filesystem::create_directories(S + "/" + std::filesystem::path(d).filename().string());
    }
  }
  // Runs the scan step once, with or without fix mode. The run refers to the fixture's changes
  // flag, which is not cleared here, so a test that wants to see a second run's effect must set it
  // to false itself.
  void Check(bool fix) {
    ctx->Modes.Fix = fix;
    c_ossec_typedef::TConfig config;
    TScanRun run{*ctx, changes, config};
    scanFimMaintenance(run);
  }
  // Picks out the values the rebuild left out of the rules file, in the order they were logged,
  // and ignores other log lines.
  std::vector<std::string> Skips() const {
    std::vector<std::string> out;
    for (const auto& e : errors)
      if (e.find("rebuildFimMaintenanceRules:skip") != std::string::npos) out.push_back(e);
    return out;
  }

  std::vector<std::string> errors;
  std::string output;
  bool changes = false;
  std::unique_ptr<protocol::Interaction> ctx;
  core::Clock old_clock_;
  wdbclient::Deadlines old_deadlines_;
};

// Paths are trimmed, blanks and duplicates dropped, and the rest joined with "|". Characters
// special to the match syntax get a backslash, so a "|" inside a path does not split it: "/a&b"
// and "/c|d" give "/a&b|/c\|d". A path with "<" or a control character goes to the callback,
// already trimmed, and the others are still joined.
TEST(FimMaintenancePaths, JoinPathMatch) {
  struct Case {
    std::vector<std::string> paths;
    std::string want;
    std::vector<std::string> refused;
  } cases[] = {
      {{}, "", {}},
      {{" /var/www ", "/var/www", "", "  "}, "/var/www", {}},
      {{"/etc/app.conf", "C:/Program Files (x86)/*"}, "/etc/app\\.conf|C:/Program Files \\(x86\\)/\\*", {}},
      {{"/a&b", "/c|d"}, "/a&b|/c\\|d", {}},
      {{"/x<y", " /tab\there ", "/ok"}, "/ok", {"/x<y", "/tab\there"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> refused;
    EXPECT_EQ(joinPathMatch(c.paths, [&](const std::string& p) { refused.push_back(p); }), c.want) << c.want;
    EXPECT_EQ(refused, c.refused) << c.want;
  }
}

// Three top-level groups under windows of each kind, a subgroup, an expired window, and values
// the rules file cannot hold.
TEST_F(FimMaintenance, GroupWindowsToListAndRules) {
  // The group windows take their agents from the listing program, so the one database agent, a1,
  // appears in neither file.
  GlobalDB(1);
  Groups({"db", "web", "web/api", "ops", "old", "w<b"});
  sandbox::WriteFile(R + "/w<b/fim_maintenance.json", Window("rules", R"("rule_ids":["550"])"));
  // Covers the four fates of an id: " 550" is trimmed, "553" is kept, "55a" is logged as skipped
  // and the empty one is dropped silently.
  sandbox::WriteFile(R + "/db/fim_maintenance.json", Window("rules", R"("rule_ids":[" 550","553","55a",""])"));
  sandbox::WriteFile(R + "/web/fim_maintenance.json",
                     Window("paths", R"("paths":["/var/www/"," /var/www/ ","/etc/app.conf","/x<y"])"));
  sandbox::WriteFile(R + "/ops/fim_maintenance.json", Window("all", ""));
  sandbox::WriteFile(R + "/old/fim_maintenance.json", Window("paths", R"("paths":["/old"])", "2023-11-14T12:00:00Z"));
  // The third name holds a control character, so that host is left out while web&1 of the same
  // group still gets its rule.
  sandbox::RecordingStandIn wdbclient(
      kWdbClientProgram,
      {.stdout_text = ListedAgent("1", "db1", "db") + ListedAgent("2", "web&1", "web") +
                      ListedAgent("3", "bad\x01host", "web") + ListedAgent("4", "api1", "api") +
                      ListedAgent("5", "ops1", "ops") + ListedAgent("6", "old1", "old") +
                      ListedAgent("7", "wb1", "w<b")});

  Check(false);  // outside fix mode: only the stub
  EXPECT_EQ(sandbox::ReadFile(kList), "");
  EXPECT_FALSE(std::filesystem::exists(kRules));
  EXPECT_TRUE(wdbclient.Calls().empty());

  EXPECT_EQ(output, "  [  pass  ] OSSEC FIM maintenance list                 : verified   \n");

  // The output of the first run would otherwise stand in front of the line compared below.
  output.clear();
  Check(true);
  // Only ops has a window for all alerts. The agents of db, web and api are covered by rules, and
  // old's window has expired.
  EXPECT_EQ(sandbox::ReadFile(kList), "ops1:\n");
  // db's rule first (name order); web's window covers its subgroup api; "&" goes in as it is.
  EXPECT_EQ(sandbox::ReadFile(kRules),
            "<group name=\"quv_fim_maintenance_scoped,\">\n"
            "  <rule id=\"100481\" level=\"0\">\n"
            "    <hostname>db1</hostname>\n"
            "    <if_sid>550,553</if_sid>\n"
            "    <description>FIM alert suppressed: rule maintenance (db).</description>\n"
            "                \n"
            "        </rule>\n"
            "  <rule id=\"100482\" level=\"0\">\n"
            "    <match>/var/www/|/etc/app\\.conf</match>\n"
            "    <hostname>web&1</hostname>\n"
            "    <if_sid>550,553,554,594,597,598</if_sid>\n"
            "    <description>FIM alert suppressed: path maintenance (web).</description>\n"
            "                \n"
            "        </rule>\n"
            "  <rule id=\"100483\" level=\"0\">\n"
            "    <match>/var/www/|/etc/app\\.conf</match>\n"
            "    <hostname>api1</hostname>\n"
            "    <if_sid>550,553,554,594,597,598</if_sid>\n"
            "    <description>FIM alert suppressed: path maintenance (web).</description>\n"
            "                \n"
            "        </rule>\n"
            "</group>\n");
  // Groups are taken in byte order, so "w<b" comes before "web", as "<" sorts before "e". The bad
  // path is reported once for the window although web's window yields two rules. Control
  // characters are written as escapes in the log.
  EXPECT_EQ(Skips(), (std::vector<std::string>{"0:c_ossec.rebuildFimMaintenanceRules:skip:db:rule id:\"55a\"",
                                               "0:c_ossec.rebuildFimMaintenanceRules:skip:group:scope:\"w<b\"",
                                               "0:c_ossec.rebuildFimMaintenanceRules:skip:web:path:\"/x<y\"",
                                               "0:c_ossec.rebuildFimMaintenanceRules:skip:web:host:\"bad\\x01host\""}));
  EXPECT_TRUE(changes);
  EXPECT_EQ(output,
            "  [  pass  ] OSSEC FIM maintenance list                 : fixed      FIM maintenance CDB/rules updated\n");

  // Nothing changed: verified, the mark left alone, neither file rewritten.
  changes = false;
  output.clear();
  // Taken after the first fix run, so that the second run can be shown to leave both files in
  // place.
  const ino_t list_ino = Inode(kList), rules_ino = Inode(kRules);
  Check(true);
  EXPECT_FALSE(changes);
  EXPECT_EQ(Inode(kList), list_ino);
  EXPECT_EQ(Inode(kRules), rules_ino);
  EXPECT_EQ(output, "  [  pass  ] OSSEC FIM maintenance list                 : verified   \n");
}

// The global window limited to paths covers every agent of the inventory and hides the group
// windows; the ids skip the runtime-scenario rules.
TEST_F(FimMaintenance, GlobalPathWindowNumbersPastTheScenarioRules) {
  // Twenty agents plus the manager make 21 rules, one more than fits before the gap in the
  // numbering.
  GlobalDB(20);
  Groups({"db"});
  sandbox::WriteFile(R + "/db/fim_maintenance.json", Window("rules", R"("rule_ids":["550"])"));
  sandbox::WriteFile("/var/quv/etc/fim_maintenance.json", Window("paths", R"("paths":["/srv"])"));
  sandbox::RecordingStandIn wdbclient(kWdbClientProgram, {.stdout_text = ListedAgent("1", "db1", "db")});
  // Calls the rebuild without the scan step; SetUp has already filled the hooks through InitZIB.
  ASSERT_TRUE(documents::fimmaintenance::RebuildEnforcement());
  const std::string rules = sandbox::ReadFile(kRules);
  std::vector<std::string> ids;
  // Steps through the rule openings and cuts out the six digits after the five characters of the
  // search text.
  for (std::size_t at = rules.find(" id=\""); at != std::string::npos; at = rules.find(" id=\"", at + 1))
    ids.push_back(rules.substr(at + 5, 6));
  ASSERT_EQ(ids.size(), 21u);  // the manager and twenty agents
  // Numbers run from 100481 to 100500 for the first twenty rules. The next one would be 100501,
  // but 100501 to 100516 are passed over and it becomes 100517.
  EXPECT_EQ(ids[0], "100481");
  EXPECT_EQ(ids[19], "100500");
  EXPECT_EQ(ids[20], "100517");
  // This phrase appears in the description of rules from a window limited to rule ids, so its
  // absence shows that db's window was not used.
  EXPECT_EQ(rules.find("rule maintenance"), std::string::npos);
  // A window limited to paths adds no host to the list, even when it is global.
  EXPECT_EQ(sandbox::ReadFile(kList), "");
}

// A listing that fails keeps what it would have rewritten, and the check shows the error.
TEST_F(FimMaintenance, FailedListingsKeepTheFiles) {
  // Each case names its way of failing, what the two files hold afterwards and the text the check
  // prints. In the last case the list needs no agents, so it is still rewritten, to empty, while
  // the rules file that needed them is kept.
  struct Case {
    const char* name;
    std::function<void()> lay;
    std::string list, rules;  // after the rebuild
    std::string message;
  } cases[] = {
      {"global window for all alerts, agent inventory unreadable",
       [&] {
         sandbox::WriteFile("/var/quv/etc/fim_maintenance.json", Window("all", ""));
         std::filesystem::remove(State().GlobalDBPath);
       },
       "old:\n", "<old/>\n",
       "list agents: global.db (stat /var/ossec/queue/db/global.db: no such file or directory); wdb fallback: wdb "
       "connect /var/ossec/queue/db/wdb: dial unix /var/ossec/queue/db/wdb: connect: no such file or directory"},
      {"group window for all alerts, group listing failing",
       [&] { sandbox::WriteFile(R + "/web/fim_maintenance.json", Window("all", "")); }, "old:\n", "<old/>\n",
       "agents of group web: the listing failed"},
      {"group window limited to paths, group listing failing",
       [&] { sandbox::WriteFile(R + "/web/fim_maintenance.json", Window("paths", R"("paths":["/srv"])")); }, "",
       "<old/>\n", "agents of group web: the listing failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case deletes the database, so it is built again for each round, before lay() runs.
    GlobalDB(1);
    std::filesystem::remove_all(R);
    std::filesystem::remove("/var/quv/etc/fim_maintenance.json");
    Groups({"web"});
    // The listing program fails in each case, but the first one does not depend on it: a global
    // window reads the database and then falls back to the wdb socket, which is absent here.
    sandbox::RecordingStandIn wdbclient(kWdbClientProgram, {.stderr_text = "no socket\n", .exit = 1});
    // Both files start with recognisable old content, so that "kept" and "rewritten" can be told
    // apart.
    sandbox::WriteFile(kList, "old:\n", 0640);
    sandbox::WriteFile(kRules, "<old/>\n");
    c.lay();
    output.clear();
    errors.clear();
    Check(true);
    EXPECT_EQ(sandbox::ReadFile(kList), c.list);
    EXPECT_EQ(sandbox::ReadFile(kRules), c.rules);
    // The check line fails even when one of the two files could be written.
    EXPECT_EQ(output, "  [  fail  ] OSSEC FIM maintenance list                 : error      " + c.message + "\n");
  }
}

// The start-up fills the package's slots; without them a rebuild only rewrites the list.
TEST_F(FimMaintenance, HooksInstalledByTheStartUp) {
  GlobalDB(1);
  sandbox::WriteFile("/var/quv/etc/fim_maintenance.json", Window("all", ""));
  sandbox::WriteFile(kRules, "<old/>\n");
  // Undoes what InitZIB did in SetUp, to get the state before any start-up.
  ResetFimMaintenanceHooksForTest();
  ASSERT_TRUE(documents::fimmaintenance::RebuildEnforcement());
  // With empty slots no host is found, so the list comes out empty although the window covers all
  // alerts, and the rules file is not touched.
  EXPECT_EQ(sandbox::ReadFile(kList), "");
  EXPECT_TRUE(std::filesystem::exists(kRules));
  // Null callbacks are enough here: the slots are filled whether or not a log sink is given.
  InitZIB(nullptr, nullptr);
  ASSERT_TRUE(documents::fimmaintenance::RebuildEnforcement());
  // The hosts are in name order, the agent a1 before the manager hub.
  EXPECT_EQ(sandbox::ReadFile(kList), "a1:\nhub:\n");
  EXPECT_FALSE(std::filesystem::exists(kRules));  // no window limited to paths or rules

  // The installer's start-up fills them as well.
  sandbox::WriteFile(kRules, "<old/>\n");
  ResetFimMaintenanceHooksForTest();
  c_ossec::Init(nullptr, nullptr, nullptr);
  ASSERT_TRUE(documents::fimmaintenance::RebuildEnforcement());
  EXPECT_FALSE(std::filesystem::exists(kRules));
}

}  // namespace
