// The HIDS area: packages and role, user ids, database path, the daemon check on listed
// processes, and the whole build on played installations with daemons running by name.
#include "sysinfo/ossec.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sysinfo/fake_packages.h"
#include "support/sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using sysinfo::ossec::Ossec;
using sysinfo::testing::FakePackages;

// Expected labels are compared as whole vectors, so this order must follow the table that
// requiredDaemonChecks returns. The tests expect this list for the server role, for the hybrid
// role and also when no role flag is set.
const std::vector<std::string> kServerLabels = {"remoted",   "analysisd", "logcollector",
                                                "monitord",  "syscheckd", "agent database"};
// The shorter table applies only while Agent is set and Hybrid is not; RequiredDaemonTables checks
// that switch.
const std::vector<std::string> kAgentLabels = {"agentd", "logcollector", "syscheckd"};

// Builds a process list result without running anything. Only the exit code and standard output
// are filled in; the other fields of the result keep their defaults.
exec::CmdResult Ran(int exit_code, std::string out) {
  exec::CmdResult r;
  r.ExitCode = exit_code;
  r.Stdout = std::move(out);
  return r;
}

// Reduces the checks to their labels and keeps their order, so a reordered table fails the
// comparison as well as a missing daemon does.
std::vector<std::string> Labels(const std::vector<sysinfo::ossec::daemonCheck>& checks) {
  std::vector<std::string> labels;
  for (const auto& c : checks) labels.push_back(c.label);
  return labels;
}


// Package texts as the RPM list gives them: the base package by its source package, the
// sub-packages composed from their fields.
const FakePackages::Entry kBase{"ossec-hids", "3.7.0", "ossec-hids-3.7.0-1.el7.src.rpm"};
// Each entry gives the package name, the version and the package text. SetPackages is expected to
// carry that text unchanged into the RPM field.
const FakePackages::Entry kServer{"ossec-hids-server", "3.7.0", "ossec-hids-server-3.7.0-1.el7-x86_64"};
const FakePackages::Entry kAgent{"ossec-hids-agent", "3.7.0", "ossec-hids-agent-3.7.0-1.el7-x86_64"};
const FakePackages::Entry kHybrid{"ossec-hids-hybrid", "3.7.0", "ossec-hids-hybrid-3.7.0-1.el7-x86_64"};
// Contains the HIDS name, but not at the start. The first case below expects it to be left out.
const FakePackages::Entry kOther{"python-ossec-hids", "1.0", "python-ossec-hids-1.0-1.el7-noarch"};

// Checks which packages are picked up, which single role follows from them and which daemon table
// that role selects.
TEST(OssecSteps, PackagesAndRole) {
  struct Case {
    const char* what;
    std::vector<FakePackages::Entry> pkgs;
    bool rpm;
    std::vector<std::string> names;
    bool server, agent, hybrid;
    std::vector<std::string> labels;
  };
  // The expected names are in sorted order, not in the order the packages are given: base, hybrid,
  // agent comes out as base, agent, hybrid. The cases also fix the precedence of roles: server
  // beats agent, agent beats hybrid, and the losing flag stays false.
  const std::vector<Case> cases = {
      {"agent", {kBase, kAgent, kOther}, true, {"ossec-hids", "ossec-hids-agent"}, false, true, false,
       kAgentLabels},
      {"server wins", {kBase, kAgent, kServer}, true,
       {"ossec-hids", "ossec-hids-agent", "ossec-hids-server"}, true, false, false, kServerLabels},
      {"hybrid", {kBase, kHybrid}, true, {"ossec-hids", "ossec-hids-hybrid"}, false, false, true,
       kServerLabels},
      {"agent before hybrid", {kBase, kHybrid, kAgent}, true,
       {"ossec-hids", "ossec-hids-agent", "ossec-hids-hybrid"}, false, true, false, kAgentLabels},
      {"base only", {kBase}, true, {"ossec-hids"}, false, false, false, kServerLabels},
      // DPKG package texts hold no white space, which the DPKG form needs: no packages, no role.
      {"dpkg agent",
       {{"ossec-hids", "3.7.0", "ossec-hids-3.7.0"}, {"ossec-hids-agent", "3.7.0", "ossec-hids-agent-3.7.0"}},
       false, {}, false, false, false, kServerLabels},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ossec o;
    sysinfo::ossec::SetPackages(o, FakePackages(c.pkgs, c.rpm));
    std::vector<std::string> names;
    for (const auto& [name, rpm] : o.RPMs) names.push_back(name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(o.Server, c.server);
    EXPECT_EQ(o.Agent, c.agent);
    EXPECT_EQ(o.Hybrid, c.hybrid);
    EXPECT_EQ(Labels(o.requiredDaemonChecks()), c.labels);
  }
  // The loop compares names only, so one more build checks that each entry also carries the
  // package text and version of its own package.
  Ossec o;
  sysinfo::ossec::SetPackages(o, FakePackages({kBase, kAgent}, true));
  EXPECT_EQ(o.RPMs.at("ossec-hids-agent").RPM, kAgent.pkg);
  EXPECT_EQ(o.RPMs.at("ossec-hids-agent").Version, "3.7.0");
  EXPECT_EQ(o.RPMs.at("ossec-hids").RPM, kBase.pkg);
}

TEST(OssecSteps, RequiredDaemonTables) {
  // A fresh object has no role flag set, and that alone must select the server table.
  Ossec o;
  auto server = o.requiredDaemonChecks();
  ASSERT_EQ(Labels(server), kServerLabels);
  // A check accepts any of several process names. The list cuts names to 15 characters, so
  // ossec-logcollector, with 18, shows up as ossec-logcollec; both spellings are needed.
  EXPECT_THAT(server[2].psNames, ElementsAre("ossec-logcollec", "ossec-logcollector"));
  EXPECT_THAT(server[5].psNames, ElementsAre("ossec-db", "ossec-dbd"));
  o.Agent = true;
  auto agent = o.requiredDaemonChecks();
  ASSERT_EQ(Labels(agent), kAgentLabels);
  EXPECT_THAT(agent[0].psNames, ElementsAre("ossec-agentd"));
  // Agent is still true here, so this shows that Hybrid wins in the choice of table. SetPackages
  // does not set both flags in the cases above, but a caller can.
  o.Hybrid = true;
  EXPECT_EQ(Labels(o.requiredDaemonChecks()), kServerLabels);
}

// Keeps two failures apart: no such user gives -1 for both ids, while an id that is not a number
// gives 0.
TEST(OssecSteps, UserIds) {
  struct Case {
    std::optional<sysinfo::ossec::UserIds> user;
    int uid, gid;
  };
  // The user id is read first, and a bad one also leaves the group id at 0: "x" with "997" gives 0
  // and 0, not 0 and 997. A bad group id does not undo a good user id, so "998" with an empty text
  // gives 998 and 0.
  const std::vector<Case> cases = {
      {std::nullopt, -1, -1},
      {sysinfo::ossec::UserIds{"998", "997"}, 998, 997},
      {sysinfo::ossec::UserIds{"x", "997"}, 0, 0},
      {sysinfo::ossec::UserIds{"998", ""}, 998, 0},
  };
  for (const auto& c : cases) {
    Ossec o;
    sysinfo::ossec::SetIds(o, c.user);
    EXPECT_EQ(o.Uid, c.uid);
    EXPECT_EQ(o.Gid, c.gid);
  }
}

// The database moved after release 4.3. Up to and including 4.3.0 the path lies below queue/db,
// from 4.3.1 on below var/db, and without the base package it stays empty.
TEST(OssecSteps, DatabasePathByRelease) {
  struct Case {
    const char* version;  // nullptr: not installed
    const char* path;
  };
  // 4.3 and 4.3.0 must count as equal, with 4.3.1 just past the limit. 10.0 guards against
  // comparing as text, where it would sort before 4.3 and get the old path.
  const std::vector<Case> cases = {
      {"3.7.0", "/var/ossec/queue/db/global.db"}, {"4.3", "/var/ossec/queue/db/global.db"},
      {"4.3.0", "/var/ossec/queue/db/global.db"}, {"4.3.1", "/var/ossec/var/db/global.db"},
      {"4.4.0", "/var/ossec/var/db/global.db"},   {"10.0", "/var/ossec/var/db/global.db"},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "none");
    std::vector<FakePackages::Entry> pkgs;
    if (c.version) pkgs.push_back({"ossec-hids", c.version, std::string("ossec-hids-") + c.version});
    Ossec o;
    sysinfo::ossec::SetPathDB(o, FakePackages(pkgs));
    EXPECT_EQ(o.PathDB, c.path);
  }
}

// Feeds made-up process lists to SetRunningFrom, so exit codes and cut names can be tested without
// real daemons.
TEST(OssecSteps, DaemonCheckOnTheProcessList) {
  // Holds one line for each of the six server checks. It uses the cut name for logcollector and
  // ossec-dbd for the agent database, and has an empty line in the middle that must be passed
  // over.
  const std::string all_server =
      "    101 ?        00:00:00 ossec-remoted\n"
      "    102 ?        00:00:01 ossec-analysisd\n"
      "    103 ?        00:00:00 ossec-logcollec\n"
      "    104 ?        00:00:00 ossec-monitord\n"
      "\n"
      "    105 ?        00:00:00 ossec-syscheckd\n"
      "    106 ?        00:00:00 ossec-dbd\n";
  struct Case {
    const char* what;
    bool agent;
    exec::CmdResult ps;
    bool running;
    std::vector<std::string> stopped;
  };
  // The second case uses the other spellings, ossec-logcollector and ossec-db, so both names of
  // those checks are covered. In "list failed" the output does name ossec-agentd, yet exit code 2
  // makes the whole output count for nothing and all agent labels are reported as stopped.
  const std::vector<Case> cases = {
      {"server all running", false, Ran(0, all_server), true, {}},
      {"server missing two", false,
       Ran(0, "1 ? 00:00:00 ossec-remoted\n2 ? 00:00:00 ossec-analysisd\n3 ? 00:00:00 ossec-logcollector\n"
              "4 ? 00:00:00 ossec-db\n"),
       false, {"monitord", "syscheckd"}},
      {"no hids line", false, Ran(1, ""), false, kServerLabels},
      {"list failed", true, Ran(2, "1 ? 00:00:00 ossec-agentd\n"), false, kAgentLabels},
      {"agent running", true,
       Ran(0, "1 ? 00:00:00 ossec-agentd\n2 ? 00:00:00 ossec-logcollec\n3 ? 00:00:00 ossec-syscheckd\n"), true,
       {}},
      {"agent table ignores server daemons", true, Ran(0, all_server), false, {"agentd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ossec o;
    // Must be set before the check, because the path of each daemon found is built from it.
    o.PathBin = "/var/ossec/bin";
    o.Agent = c.agent;
    // What a previous check left is replaced.
    o.StoppedRequired = {"stale"};
    o.Daemons["stale"] = {true, "/x"};
    // The return value and the Running field must agree; the next line checks the field.
    EXPECT_EQ(sysinfo::ossec::SetRunningFrom(o, c.ps), c.running);
    EXPECT_EQ(o.Running, c.running);
    EXPECT_EQ(o.StoppedRequired, c.stopped);
    EXPECT_FALSE(o.Daemons.contains("stale"));
    // After a failed listing the map must be empty, not merely free of the stale entry: the "list
    // failed" case would otherwise keep ossec-agentd.
    if (c.ps.ExitCode != 0) {
      EXPECT_TRUE(o.Daemons.empty());
    }
  }
  // Looks at the entries themselves. The key is the name as listed, and the path is joined from
  // PathBin and that same name, so a cut name gives a cut path.
  Ossec o;
  o.PathBin = "/var/ossec/bin";
  sysinfo::ossec::SetRunningFrom(o, Ran(0, all_server));
  ASSERT_EQ(o.Daemons.size(), 6u);
  EXPECT_TRUE(o.Daemons.at("ossec-logcollec").Running);
  EXPECT_EQ(o.Daemons.at("ossec-logcollec").PathBin, "/var/ossec/bin/ossec-logcollec");
}

// Lays an installation tree into the sandbox for the tests that go through New. A trailing slash
// marks a directory. No global.db is laid, so the PathDB values expected below follow from the
// release and not from a file being there.
class OssecHost : public sandbox::Test {
 protected:
  void LayInstallation() {
    sandbox::LayTree("/var/ossec", {{"bin/", ""},
                                    {"etc/ossec.conf", "<ossec_config></ossec_config>\n"},
                                    {"etc/rules.d/", ""},
                                    {"queue/db/", ""},
                                    {"logs/ossec.log", ""}});
  }
};

// Goes through the whole build with real processes, then ends one daemon and checks again on the
// same object.
TEST_F(OssecHost, ServerWithEveryDaemonRunning) {
  LayInstallation();
  // The group has to exist before the user that is put into it by name. Both ids are kept, to be
  // compared with what New looks up.
  gid_t gid = sandbox::CreateGroup("ossec");
  uid_t uid = sandbox::CreateUser("ossec", -1, "ossec");
  // Held by pointer so that a single process can be ended with reset while the others keep
  // running.
  std::vector<std::unique_ptr<sandbox::NamedProcess>> daemons;
  // ossec-maild is in neither required table. It is started to show that Daemons records every
  // HIDS process listed, not only the required ones.
  for (const char* name : {"ossec-remoted", "ossec-analysisd", "ossec-logcollector", "ossec-monitord",
                           "ossec-syscheckd", "ossec-dbd", "ossec-maild"}) {
    daemons.push_back(std::make_unique<sandbox::NamedProcess>(name));
    ASSERT_TRUE(daemons.back()->started()) << name;
  }
  FakePackages pkgs({kBase, kServer}, true);
  auto o = sysinfo::ossec::New(pkgs);
  EXPECT_TRUE(o->Installed);
  EXPECT_TRUE(o->Server);
  EXPECT_EQ(o->Uid, static_cast<int>(uid));
  EXPECT_EQ(o->Gid, static_cast<int>(gid));
  EXPECT_EQ(o->PathRoot, "/var/ossec");
  EXPECT_EQ(o->PathBin, "/var/ossec/bin");
  EXPECT_EQ(o->PathConf, "/var/ossec/etc/ossec.conf");
  EXPECT_EQ(o->PathConfs, "/var/ossec/etc");
  EXPECT_EQ(o->PathRules, "/var/ossec/etc/rules.d");
  EXPECT_EQ(o->PathDB, "/var/ossec/queue/db/global.db");
  // Version stays empty although the base package says 3.7.0; the version is found in the RPMs
  // entries instead.
  EXPECT_EQ(o->Version, "");
  EXPECT_TRUE(o->Running) << testing::PrintToString(o->StoppedRequired);
  EXPECT_TRUE(o->StoppedRequired.empty());
  // The process list cuts names to 15 characters.
  EXPECT_TRUE(o->Daemons.contains("ossec-logcollec"));
  EXPECT_FALSE(o->Daemons.contains("ossec-logcollector"));
  EXPECT_EQ(o->Daemons.at("ossec-maild").PathBin, "/var/ossec/bin/ossec-maild");

  daemons[3].reset();  // ossec-monitord ends
  // SetRunning lists the processes afresh and replaces the results of New, so the ended daemon
  // leaves the map and its label appears as stopped.
  EXPECT_FALSE(o->SetRunning());
  EXPECT_THAT(o->StoppedRequired, ElementsAre("monitord"));
  EXPECT_FALSE(o->Daemons.contains("ossec-monitord"));
}

// No ossec user is created here, so both ids must be -1, and release 4.4.0 selects the newer
// database path.
TEST_F(OssecHost, AgentWithoutUserOnNewerRelease) {
  LayInstallation();
  // Has to start before New reads the process list and lives until the end of the test. With only
  // this daemon up, the other two agent labels are reported.
  sandbox::NamedProcess agentd("ossec-agentd");
  FakePackages pkgs({{"ossec-hids", "4.4.0", "ossec-hids-4.4.0-1.el8.src.rpm"},
                     {"ossec-hids-agent", "4.4.0", "ossec-hids-agent-4.4.0-1.el8-x86_64"}},
                    true);
  auto o = sysinfo::ossec::New(pkgs);
  EXPECT_TRUE(o->Agent);
  EXPECT_EQ(o->Uid, -1);
  EXPECT_EQ(o->Gid, -1);
  EXPECT_EQ(o->PathDB, "/var/ossec/var/db/global.db");
  EXPECT_FALSE(o->Running);
  EXPECT_THAT(o->StoppedRequired, ElementsAre("logcollector", "syscheckd"));
}

TEST_F(OssecHost, DebianInstallationWithoutDaemons) {
  LayInstallation();
  // The process list of a host without HIDS processes (this test program's own name would match).
  sandbox::InstallStandInOnPath("ps", "#!/bin/sh\n[ \"$*\" = -A ] || exit 1\n"
                                      "printf '    PID TTY          TIME CMD\\n      1 ?        00:00:00 init\\n"
                                      "     42 ?        00:00:00 clamd\\n'\n");
  // Without the flag for RPM the packages are of the DPKG kind. Their texts hold no white space,
  // so RPMs stays empty and no role is found, yet the base package still makes Installed true.
  auto o = sysinfo::ossec::New(FakePackages({{"ossec-hids", "3.7.0", "ossec-hids-3.7.0"}}));
  EXPECT_TRUE(o->Installed);
  EXPECT_TRUE(o->RPMs.empty());
  EXPECT_FALSE(o->Server || o->Agent || o->Hybrid);
  EXPECT_FALSE(o->Running);
  // With no role the server table applies, and all six of its labels are missing.
  EXPECT_THAT(o->StoppedRequired, ElementsAreArray(kServerLabels));
  EXPECT_TRUE(o->Daemons.empty());
}

// Shows that New stops once the base package is missing: later fields keep their defaults and no
// process list is asked for.
TEST_F(OssecHost, NotInstalledLooksNoFurther) {
  std::string log = sandbox::ScratchDir() + "/ps.args";
  // Records every call. The file appears with the first one, so its absence at the end proves that
  // ps was not run.
  sandbox::InstallStandInOnPath("ps", "#!/bin/sh\necho \"$@\" >> " + log + "\n");
  // A daemon really is running, yet the result must still say that nothing runs.
  sandbox::NamedProcess remoted("ossec-remoted");
  // A sub-package alone is no installation.
  auto o = sysinfo::ossec::New(FakePackages({kServer}, true));
  EXPECT_FALSE(o->Installed);
  EXPECT_FALSE(o->Server);
  EXPECT_TRUE(o->RPMs.empty());
  // 0 is the default value. SetIds would have given -1 for a missing user, so this shows that the
  // user lookup was not reached.
  EXPECT_EQ(o->Uid, 0);
  EXPECT_EQ(o->PathRoot, "");
  EXPECT_EQ(o->PathDB, "");
  EXPECT_FALSE(o->Running);
  // Differs from an installed host with no daemons, where every required label is listed.
  EXPECT_TRUE(o->StoppedRequired.empty());
  EXPECT_TRUE(o->Daemons.empty());
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
