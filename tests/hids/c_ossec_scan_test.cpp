/*
 * Runs the whole configuration scan inside a sandbox and judges it by its traces: the bytes, modes
 * and inodes of files, the console text, the log lines and the deferred restart task. The first
 * fixture feeds Scan a hand-filled state and recording callbacks, so a test can set a version, a
 * role or a failure directly. The second installs a played package and lets the component work out
 * its own state. Step table and settings outlive a single test, so both fixtures reset them in
 * SetUp before anything runs.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec_scan.h"
#include "support/hids_kit.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

using namespace c_ossec;

namespace {

const std::string kConf = "/var/ossec/etc/ossec.conf";

// The rules section every run completes, with `i` as one step of indentation.
std::string RulesSection(const std::string& i) {
  // Children are indented by `i` twice, so one helper serves both layouts the tests expect: two
  // spaces where the existing file uses them, four where the document is rendered afresh.
  std::string s = i + "<rules>\n" + i + i + "<decoder_dir pattern=\".xml$\">etc/decoders.d</decoder_dir>\n" + i + i +
                  "<rule_dir pattern=\".xml$\">etc/rules.d</rule_dir>\n";
  for (const char* list : {"audit-keys", "amazon/aws-eventnames", "security-eventchannel", "fim-maintenance",
                           "runtime-exec-hash-blacklist"})
    s += i + i + "<list>etc/lists/" + list + "</list>\n";
  // The order matters because callers compare whole files byte for byte: the named lists come
  // first, then threat1 to threat12.
  for (int n = 1; n <= 12; ++n) s += i + i + "<list>etc/lists/threat/threat" + std::to_string(n) + "</list>\n";
  return s + i + "</rules>\n";
}

// What the section scans keep as it is on a server without their documents and templates.
const std::string kKeptSections = "  <rootcheck>\n    <disabled>no</disabled>\n  </rootcheck>\n" + RulesSection("  ");

// Agrees with the settings SetUp makes (no mail, alert level 3), so a fix run has nothing to
// change in it. NoChangeNoWrite rests on that: a new default setting that touches these sections
// must be matched here. It is built from kKeptSections and has to stay below it, since objects at
// this scope are initialised in order of definition.
const std::string kServerConfText =
    "<ossec_config>\n"
    "  <!-- mail -->\n"
    "  <global>\n"
    "    <email_notification>no</email_notification>\n"
    "    <logall>no</logall>\n"
    "  </global>\n"
    "  <alerts>\n"
    "    <log_alert_level>3</log_alert_level>\n"
    "  </alerts>\n" +
    kKeptSections +
    "</ossec_config>\n";

// What a recording double in a row saw, and what it does.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<bool> fix;
  std::function<void(TScanRun&)> action;
};
// One shared instance, because Recording is a plain function without captures and has no other way
// to reach the test. Assigning `{}` clears the calls, the fix flags and the action together.
Recorder& Rec() {
  static Recorder r;
  return r;
}
// Takes the place of a real step. The fix flag is noted before the action runs, so it shows what
// the scan passed in and not what the action left behind.
void Recording(TScanRun& run) {
  Rec().calls.push_back("step");
  Rec().fix.push_back(run.Fix());
  if (Rec().action) Rec().action(run);
}

class ScanRun : public sandbox::Test {
 protected:
  // The callbacks in Env() read these members at the time of the call, so a test may edit them
  // between two runs without building anything new.
  TScanState state;
  std::vector<std::string> debug, errors, common;
  int state_updates = 0, applies = 0;
  bool mysql = false;
  // A success that carries false. A test that wants the call to fail assigns a core::Fail instead.
  core::Result<bool> apply_result = false;
  std::function<core::Result<TAccesslist>()> accesslist = [] { return TAccesslist{}; };
  std::unique_ptr<protocol::Interaction> ctx;
  std::string output;

  void SetUp() override {
    sandbox::Test::SetUp();
    // ReplaceStep edits this table in place, so the defaults have to come back before each test or
    // a recording step would leak into the next one.
    ScanSteps() = DefaultScanSteps();
    Rec() = {};
    quv_config::ResetQUVConfig();
    Settings({{"OSSEC_MODE", "server"}, {"OSSEC_NOTIFY", "no"}, {"HIDS_LOG_ALERT_LEVEL", "3"}});
    state.Installed = true;
    state.Running = true;
    state.Server = true;
    state.PathConf = kConf;
    state.Version = "4.2.0";
    state.RPM = {{"ossec-hids-server", "ossec-hids-server-4.2.0-1.x86_64"}};
    state.Gid = 4321;
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.NoColor = true;
    // Appends, so the text of several runs piles up. A test that checks a later run on its own
    // clears `output` first.
    ctx->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { output += t; };
    // Both files must exist for an ordinary run. Without the first, a report run is turned into a
    // fix run; a change of the second during a run counts as a change that needs a restart.
    sandbox::WriteFile(kServerConf, "x");
    sandbox::WriteFile(kInternalOptions, "opts");
    // The cluster check tells the service manager on every server run: never the host's.
    sandbox::InstallStandInOnPath("systemctl", "#!/bin/sh\n");
  }
  // Merges into the current settings: keys that are not named keep their value, so a later call in
  // the same test overrides just what it lists.
  void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }
  // The lambdas hold `this`, so the environment must not outlive the fixture. State hands out a
  // copy, which keeps a run from altering the test's own `state`.
  TScanEnv Env() {
    TScanEnv env;
    env.StateUpdate = [this] { ++state_updates; };
    env.State = [this] { return state; };
    env.SetMySQL = [this] { mysql = true; };
    env.ReadAccesslist = [this](const std::string&) { return accesslist(); };
    env.ApplyRules = [this](protocol::Interaction&) {
      ++applies;
      return apply_result;
    };
    env.DatabaseIsMysql = [] { return true; };
    // The level is put in front of the text, so an expectation such as "0:c_ossec.Scan:..." checks
    // the level along with the message.
    env.ErrorLog = [this](int l, std::string_view m) { errors.push_back(std::to_string(l) + ":" + std::string(m)); };
    env.DebugLog = [this](int l, std::string_view m) { debug.push_back(std::to_string(l) + ":" + std::string(m)); };
    env.CommonLog = [this](std::string_view m) { common.push_back(std::string(m)); };
    return env;
  }
  // The flag is set on the shared context before the scan starts, which lets a test check
  // afterwards that the scan left it as the caller had set it.
  void Run(bool fix) {
    ctx->Modes.Fix = fix;
    Scan(*ctx, Env());
  }
  std::vector<std::string> Tags() const {
    std::vector<std::string> tags;
    for (const auto& d : debug) {
      // The prefix is 23 characters long, so the tag runs from there to the next colon. For
      // "1:c_ossec:changes_made: 9:..." the colon is found at 25 and the two characters " 9" are
      // kept, padding included; this is why the expected tags below have a leading blank.
      if (d.starts_with("1:c_ossec:changes_made:")) tags.push_back(d.substr(23, d.find(':', 23) - 23));
    }
    return tags;
  }
  // Names are compared by content. A name that is not in the table replaces nothing and raises no
  // error; it shows up only as an empty record.
  void ReplaceStep(const char* name, StepFunc f) {
    for (auto& s : ScanSteps()) {
      if (std::string_view(s.name) == name) s.run = f;
    }
  }
};

// Builds the expected console line from the scan's own template and formatter, so the tests pin
// result, status and message and not the layout. An empty `name` keeps the one in the template.
std::string Line(Template t, std::string result, std::string status, std::string message,
                 std::string name = {}) {
  TestResult r = ResultTemplate(t);
  r.Result = std::move(result);
  r.Status = std::move(status);
  r.Message = std::move(message);
  if (!name.empty()) r.Name = std::move(name);
  return r.Format(false, false, false, false, true);
}

TEST_F(ScanRun, NotInstalled) {
  state.Installed = false;
  state.Running = false;
  sandbox::WriteFile(kConf, kServerConfText);
  // Run in fix mode on purpose: even then a missing installation ends after the two status lines,
  // with ossec.conf untouched and no restart deferred.
  Run(true);
  EXPECT_EQ(output, "\nChecking OSSEC Installation\n\n" +
                        Line(Template::kInstalled, "fail", "verified", "OSSEC Is Not Installed") +
                        Line(Template::kStatus, "info", "verified", "not running"));
  EXPECT_EQ(state_updates, 1);
  EXPECT_EQ(sandbox::ReadFile(kConf), kServerConfText);
  EXPECT_TRUE(ctx->TasksDeferred.empty());
}

TEST_F(ScanRun, InstallationLines) {
  sandbox::WriteFile(kConf, kServerConfText);
  Settings({{"OSSEC_ENABLED", "yes"}});
  Run(false);
  std::string want = "\nChecking OSSEC Installation\n\n" +
                     Line(Template::kInstalled, "pass", "verified", "ossec-hids-server-4.2.0-1.x86_64") +
                     Line(Template::kStatus, "pass", "verified", "running") +
                     "\nChecking OSSEC Configuration\n\n" +
                     Line(Template::kEnabled, "pass", "verified", "OSSEC Is Enabled") +
                     Line(Template::kMode, "pass", "verified", "server : ossec-hids-server-4.2.0-1.x86_64");
  // Only the start is compared, since the steps that follow print lines of their own.
  EXPECT_EQ(output.substr(0, want.size()), want);
}

TEST_F(ScanRun, ModeTable) {
  struct Row {
    std::string mode;
    bool server, agent, hybrid;
    std::string result, status, message;
  };
  // The mode is checked against what is installed. "client" is accepted as another word for an
  // agent, the comparison is case-sensitive ("Server" is unknown), and a server mode on an agent
  // is a mismatch where the other conflicts are errors.
  const Row rows[] = {
      {"agent", false, true, false, "pass", "verified", "agent : agent-line"},
      {"client", false, true, false, "pass", "verified", "client : agent-line"},
      {"agent", true, false, false, "fail", "error", "agent installed, but configured as agent"},
      {"hybrid", false, false, true, "pass", "verified", "server : "},
      {"hybrid", true, false, false, "fail", "error", "hybrid installed, but configured as hybrid"},
      {"server", true, false, false, "pass", "verified", "server : server-line"},
      {"server", false, true, false, "fail", "mismatch", "server installed, but configured as server"},
      {"", true, false, false, "fail", "error", "unknown configuration: "},
      {"Server", true, false, false, "fail", "error", "unknown configuration: Server"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode + r.message);
    output.clear();
    Settings({{"OSSEC_MODE", r.mode}});
    // Each row gets a fresh run and calls the one check directly, so no other step can add to the
    // output or depend on the row's odd state.
    c_ossec_typedef::TConfig doc;
    bool mark = false;
    TScanRun run{*ctx, mark, doc};
    run.state.Server = r.server;
    run.state.Agent = r.agent;
    run.state.Hybrid = r.hybrid;
    run.state.RPM = {{"ossec-hids-agent", "agent-line"}, {"ossec-hids-server", "server-line"}};
    // Leaves the hybrid row without a server package line, which is why its expected message stops
    // after the colon: "server : ".
    if (r.hybrid) run.state.RPM.erase("ossec-hids-server");
    _test_IsConfigured(run);
    EXPECT_EQ(output, Line(Template::kMode, r.result, r.status, r.message));
  }
}

TEST_F(ScanRun, GatesByTypeAndVersion) {
  sandbox::WriteFile(kConf, kServerConfText);
  struct Row {
    const char* what;
    bool server;
    std::string version;
    bool fix;
    std::vector<std::string> tags;
  };
  // Reading the rows against each other gives the gates. On a 4.2.0 server a report run lacks 3,
  // 9, 10 and 17 of the fix run; a 4.1.5 server in fix mode has 3 but not 9, 10 or 17. The 4.2.0
  // agent passes 13 where the 4.3.10 agent passes 12. Tag 12 is logged twice on a server, and the
  // vector comparison insists on both entries and on the order.
  const Row rows[] = {
      {"server 4.1.5", true, "4.1.5", true,
       {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", "11", "12", "12", "14", "15", "16"}},
      {"server 4.2.0 fix", true, "4.2.0", true,
       {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9", "10", "11", "12", "12", "14", "15", "16", "17"}},
      {"server 4.2.0 report", true, "4.2.0", false,
       {" 1", " 2", " 4", " 5", " 6", " 7", " 8", "11", "12", "12", "14", "15", "16"}},
      {"agent 4.2.0", false, "4.2.0", false, {" 1", " 2", "13", "14", "15", "16"}},
      {"agent 4.3.10 fix", false, "4.3.10", true, {" 1", " 2", "12", "14", "15", "16", "17"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Tags() reads the whole log, so what the previous row left has to go first.
    debug.clear();
    state.Server = r.server;
    state.Agent = !r.server;
    state.Version = r.version;
    Run(r.fix);
    EXPECT_EQ(Tags(), r.tags);
  }
}

TEST_F(ScanRun, FirstRunForcesFixAndPutsTheFlagBack) {
  sandbox::WriteFile(kConf, kServerConfText);
  // The absence of this file alone is enough to make the report run below a fix run.
  std::filesystem::remove(kServerConf);
  ReplaceStep("scanSyscheck", Recording);
  Run(false);
  // One entry means the step ran once, and true means it saw the forced flag although the caller
  // asked for a report. The flag must be false again afterwards, or the caller's next work would
  // write files unasked.
  EXPECT_EQ(Rec().fix, std::vector<bool>{true});
  EXPECT_FALSE(ctx->Modes.Fix);
  // An empty configuration path counts as missing.
  sandbox::WriteFile(kServerConf, "x");
  state.PathConf.clear();
  Rec() = {};
  Run(false);
  EXPECT_EQ(Rec().fix, std::vector<bool>{true});
  EXPECT_FALSE(ctx->Modes.Fix);
  // The control case: with both the path and the file in place, the same call stays a report run.
  state.PathConf = kConf;
  Rec() = {};
  Run(false);
  EXPECT_EQ(Rec().fix, std::vector<bool>{false});
}

TEST_F(ScanRun, NoChangeNoWrite) {
  sandbox::WriteFile(kConf, kServerConfText);
  struct stat before {}, after {};
  ASSERT_EQ(stat(kConf.c_str(), &before), 0);
  Run(true);
  ASSERT_EQ(stat(kConf.c_str(), &after), 0);
  // A file swapped in by a rename has the same text but a new inode, so this catches a needless
  // replacement that comparing contents would miss.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_TRUE(ctx->FilesChanged.empty());
}

TEST_F(ScanRun, TwoChangesOneWriteOneTask) {
  sandbox::WriteFile(kConf, kServerConfText);
  // Two settings that land in different sections, logall and the alert level. Both must go out in
  // a single write and lead to one restart, not one each.
  Settings({{"HIDS_ARCHIVE_ALL", "yes"}, {"HIDS_LOG_ALERT_LEVEL", "5"}});
  Run(true);
  EXPECT_EQ(sandbox::ReadFile(kConf),
            "<ossec_config>\n  <!-- mail -->\n  <global>\n    <email_notification>no</email_notification>\n"
            "    <logall>yes</logall>\n  </global>\n  <alerts>\n    <log_alert_level>5</log_alert_level>\n"
            "  </alerts>\n" + kKeptSections + "</ossec_config>\n");
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
  EXPECT_EQ(ctx->FilesChanged, std::vector<std::string>{kConf});
  EXPECT_EQ(ctx->RBCFilesChanged.count(kConf), 1u);
  // A second fix run changes nothing.
  ctx->TasksDeferred.clear();
  // Cleared so that the checks below show only what the second run adds.
  ctx->FilesChanged.clear();
  Run(true);
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_TRUE(ctx->FilesChanged.empty());
}

TEST_F(ScanRun, SideFileMarkOnly) {
  sandbox::WriteFile(kConf, kServerConfText);
  ReplaceStep("scanInternalOptions", Recording);
  // Sets the mark while leaving the document alone. The rendered text then equals the file, so
  // ossec.conf is not written, but the restart is still owed for whatever else changed.
  Rec().action = [](TScanRun& run) { run.changes_made = true; };
  Run(true);
  EXPECT_EQ(sandbox::ReadFile(kConf), kServerConfText);
  EXPECT_TRUE(ctx->FilesChanged.empty());
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
}

TEST_F(ScanRun, FailedWritePutsBackTheSideFilesThatAwaitTheRestart) {
  // ossec.conf behind a link another user owns: the final write is refused.
  sandbox::WriteFile("/var/ossec/etc/real.conf", kServerConfText);
  std::filesystem::create_symlink("/var/ossec/etc/real.conf", kConf);
  // Changes the owner of the link itself, not of the file it points to, and needs root.
  ASSERT_EQ(lchown(kConf.c_str(), 1000, 1000), 0);
  // Makes the document differ from the file; without a difference there would be no final write to
  // refuse.
  Settings({{"HIDS_LOG_ALERT_LEVEL", "5"}});
  sandbox::WriteFile("/var/ossec/etc/plain", "plain before");
  // Removed first, so that putting it back means deleting it again.
  std::filesystem::remove(kInternalOptions);
  ReplaceStep("scanInternalOptions", Recording);
  Rec().action = [](TScanRun& run) {
    run.changes_made = true;
    // The file already holds "x", so the call reports false for not written. The fallback of true
    // makes an error fail the check as well, instead of passing for "not written". An ASSERT in
    // here leaves this lambda only, not the test.
    ASSERT_TRUE(WriteSideFile(run, kServerConf, "x", 0644, SideFile::kAwaitsRestart).value_or(true) == false);
    ASSERT_TRUE(WriteSideFile(run, kInternalOptions, "new options", 0644, SideFile::kAwaitsRestart).value_or(false));
    // The third kind of outcome: really written, but marked as plain, so the restore passes it by.
    ASSERT_TRUE(WriteSideFile(run, "/var/ossec/etc/plain", "plain after", 0644, SideFile::kPlain).value_or(false));
  };
  Run(true);
  EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                         [](const std::string& e) { return e.starts_with("0:c_ossec.Scan:error:failed to write:"); }),
            errors.end());
  // The rebuilt options are gone again (the file did not exist), the equal file was never written,
  // the plain side file stays.
  EXPECT_FALSE(std::filesystem::exists(kInternalOptions));
  EXPECT_NE(std::find(errors.begin(), errors.end(), "0:c_ossec.Scan:restored:" + std::string(kInternalOptions)),
            errors.end());
  EXPECT_EQ(sandbox::ReadFile(kServerConf), "x");
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/plain"), "plain after");
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/real.conf"), kServerConfText);
}

TEST_F(ScanRun, InternalOptionsRebuiltSetsTheMark) {
  sandbox::WriteFile(kConf, kServerConfText);
  std::filesystem::remove(kInternalOptions);
  ReplaceStep("scanInternalOptions", Recording);
  // The step creates the file without touching the mark. That a restart is deferred all the same,
  // in a report run, shows that the scan itself compares the options file before and after the
  // steps.
  Rec().action = [](TScanRun&) { sandbox::WriteFile(kInternalOptions, "rebuilt"); };
  Run(false);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "3:c_ossec.ApplyRules:internal options changed"), debug.end());
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
}

TEST_F(ScanRun, MissingConfigurationIsRenderedAndRulesInstalledAfter) {
  // Only the directory exists, so reading fails and the run has to build the document from the
  // settings alone.
  std::filesystem::create_directories("/var/ossec/etc");
  Settings({{"HIDS_LOG_ALERT_LEVEL", "3"}});
  Run(true);
  // rfind with position 0 looks at the start only, which makes this a prefix test; the rest of the
  // message depends on the reader's error text.
  EXPECT_EQ(errors.front().rfind("0:c_ossec.Scan:error:failed to read config:", 0), 0u);
  EXPECT_EQ(sandbox::ReadFile(kConf),
            "<ossec_config>\n    <global>\n        <email_notification>no</email_notification>\n"
            "        <logall>no</logall>\n    </global>\n    <alerts>\n        <log_alert_level>3</log_alert_level>\n"
            "    </alerts>\n    <rootcheck>\n        <frequency>43200</frequency>\n"
            "        <rootkit_files>/var/ossec/etc/shared/rootkit_files.txt</rootkit_files>\n"
            "        <rootkit_trojans>/var/ossec/etc/shared/rootkit_trojans.txt</rootkit_trojans>\n"
            "        <system_audit>/var/ossec/etc/shared/system_audit_rcl.txt</system_audit>\n"
            "        <system_audit>/var/ossec/etc/shared/system_audit_ssh.txt</system_audit>\n"
            "        <system_audit>/var/ossec/etc/shared/cis_rhel_linux_rcl.txt</system_audit>\n"
            "        <disabled>no</disabled>\n        <skip_nfs>yes</skip_nfs>\n    </rootcheck>\n" +
                RulesSection("    ") + "</ossec_config>\n");
  struct stat st {};
  ASSERT_EQ(stat(kConf.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, 4321u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(applies, 1);  // after the write, not in the run (no configuration was read)
  // Without an ossec group the new file is root's alone.
  std::filesystem::remove(kConf);
  // With no group to give the file to, group read would open it to the wrong readers, so the mode
  // falls from 0640 to 0600.
  state.Gid = -1;
  Run(true);
  ASSERT_EQ(stat(kConf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ScanRun, UnparsableConfigurationKeepsItsBackup) {
  // `global` is left open, so the text cannot be parsed. The run replaces it with a rendered
  // document, and the old bytes must survive in the backup.
  sandbox::WriteFile(kConf, "<ossec_config><global></ossec_config>", 0640);
  Run(true);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front().rfind("0:c_ossec.Scan:error:failed to read config:", 0), 0u);
  EXPECT_NE(sandbox::ReadFile(kConf).find("<log_alert_level>3</log_alert_level>"), std::string::npos);
  ASSERT_EQ(ctx->RBCFilesChanged.count(kConf), 1u);
  // The map leads from the changed path to the path of its backup, so the content is read through
  // the mapped value.
  EXPECT_EQ(sandbox::ReadFile(ctx->RBCFilesChanged[kConf]), "<ossec_config><global></ossec_config>");
}

TEST_F(ScanRun, SecretsClearTheOtherBits) {
  // The api_key is the secret in question. Alert level 1 differs from the setting of 3 and gives
  // the run a change to write; from 0644 only the bits for others are cleared, which leaves 0640.
  sandbox::WriteFile(kConf,
                     "<ossec_config>\n  <integration>\n    <name>slack</name>\n    <api_key>k</api_key>\n"
                     "  </integration>\n  <alerts>\n    <log_alert_level>1</log_alert_level>\n  </alerts>\n"
                     "</ossec_config>\n",
                     0644);
  Run(true);
  struct stat st {};
  ASSERT_EQ(stat(kConf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ScanRun, AccesslistFailureEndsTheRunSilently) {
  accesslist = [] { return core::Result<TAccesslist>(core::Fail("broken")); };
  sandbox::WriteFile(kConf, kServerConfText);
  Run(false);
  EXPECT_TRUE(output.empty());
  // Comparing the whole vector shows that this is the one error logged. The run ends before the
  // first heading is printed and before the state is updated.
  EXPECT_EQ(errors, std::vector<std::string>{"0:c_ossec.Scan:error:accesslist:broken"});
  EXPECT_FALSE(ctx->Modes.Fix);
  EXPECT_EQ(state_updates, 0);
}

TEST_F(ScanRun, RulesApplyFailureIsLogged) {
  sandbox::WriteFile(kConf, kServerConfText);
  apply_result = core::Result<bool>(core::Fail("no feed"));
  Run(true);
  // The failing call is made once and not tried again, and its error goes to both the error log
  // and the common log.
  EXPECT_EQ(applies, 1);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "0:ossec.Apply:error:no feed"), errors.end());
  EXPECT_NE(std::find(common.begin(), common.end(), "c_ossec.Scan:cm:false:err:no feed"), common.end());
}

TEST_F(ScanRun, ClientAddressOnAnAgent) {
  state.Server = false;
  state.Agent = true;
  state.Version = "4.3.10";
  Settings({{"OSSEC_SERVER", "10.0.0.7"}, {"OSSEC_MODE", "agent"}});
  // Has no client section. The new one is expected ahead of `logging` and the rules after it, with
  // the two-space indentation already used in the file.
  sandbox::WriteFile(kConf, "<ossec_config>\n  <logging>\n    <log_format>plain</log_format>\n  </logging>\n</ossec_config>\n");
  Run(true);
  EXPECT_NE(output.find(Line(Template::kServerSettings, "pass", "fixed", "10.0.0.7")), std::string::npos);
  EXPECT_EQ(sandbox::ReadFile(kConf),
            "<ossec_config>\n  <client>\n    <server>\n      <address>10.0.0.7</address>\n"
            "      <protocol>udp</protocol>\n    </server>\n  </client>\n  <logging>\n"
            "    <log_format>plain</log_format>\n  </logging>\n" + RulesSection("  ") + "</ossec_config>\n");
  // 4.2 layout, report mode: a different set address prints the template alone.
  state.Version = "4.2.0";
  // Version 4.2.0 keeps the address in `server-ip` directly under `client`, where 4.3.10 nests it
  // in a `server` element.
  sandbox::WriteFile(kConf, "<ossec_config>\n  <client>\n    <server-ip>10.0.0.1</server-ip>\n  </client>\n</ossec_config>\n");
  // Makes sure the file is there, as a forced fix run would rewrite the address instead of only
  // reporting it.
  sandbox::WriteFile(kServerConf, "x");
  output.clear();
  Run(false);
  TestResult bare = ResultTemplate(Template::kServerSettings);
  EXPECT_NE(output.find(bare.Format(false, false, false, false, true)), std::string::npos);
  // An empty setting never replaces a set address.
  Settings({{"OSSEC_SERVER", ""}});
  output.clear();
  Run(true);
  EXPECT_NE(output.find(Line(Template::kServerSettings, "fail", "not fixed", "OSSEC_SERVER not set")),
            std::string::npos);
  EXPECT_NE(sandbox::ReadFile(kConf).find("10.0.0.1"), std::string::npos);
}

TEST_F(ScanRun, Housekeeping) {
  // Gives one run several unrelated repairs to make: the leftover database section here, then a
  // mode that is too open, a differing time zone file and rule files with the wrong group.
  sandbox::WriteFile(kConf, "<ossec_config>\n  <database_output>\n    <hostname>h</hostname>\n"
                            "    <database>vorlex</database>\n  </database_output>\n</ossec_config>\n");
  sandbox::WriteFile(kExecdDatabase, "db", 0666);
  sandbox::WriteFile("/etc/localtime", "zone-a");
  sandbox::WriteFile(kOssecLocaltime, "zone-b");
  sandbox::WriteFile(std::string(kRulesD) + "a.xml", "<x/>");
  // Not an .xml file, so its group must stay as it is while a.xml next to it moves to 4321.
  sandbox::WriteFile(std::string(kRulesD) + "b.txt", "t");
  Run(true);
  struct stat st {};
  ASSERT_EQ(stat(kExecdDatabase, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // cp links the zone file; across the sandbox's separate overlays of /etc and /var that fails,
  // and the failure is logged.
  bool copied = sandbox::ReadFile(kOssecLocaltime) == "zone-a";
  bool logged = std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
    return e.starts_with("0:c_ossec._test_Timezone:error:exit status");
  });
  EXPECT_TRUE(copied || logged);
  EXPECT_EQ(sandbox::ReadFile(kConf).find("database_output"), std::string::npos);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "4:c_ossec:_test_database_output: removed v5 db settings"),
            debug.end());
  ASSERT_EQ(stat((std::string(kRulesD) + "a.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 4321u);
  ASSERT_EQ(stat((std::string(kRulesD) + "b.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_gid, 4321u);
  // No ossec group: the owners are left and that is logged.
  state.Gid = -1;
  errors.clear();
  Run(false);
  EXPECT_NE(std::find(errors.begin(), errors.end(), "0:c_ossec.Scan:rules.d:no ossec group"), errors.end());
}

}  // namespace

// --- On a played HIDS installation, through the component's real state ---

namespace {

// Differs from the fixture above in where the state comes from: the component finds it through the
// package information, so these tests also cover the detection that ScanRun bypasses.
class PlayedHids : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    ScanSteps() = DefaultScanSteps();
    // Component state and system information are kept for the whole process; what an earlier test
    // found would otherwise pass for this installation.
    ResetState();
    sysinfo::ResetForTests();
    sandbox::LayOSDetection();
    // The callbacks hold `this`, so each test has to install its own before it scans.
    InitZIB([this](int l, std::string_view m) { errors.push_back(std::to_string(l) + ":" + std::string(m)); },
            [this](int l, std::string_view m) { debug.push_back(std::to_string(l) + ":" + std::string(m)); });
    quv_config::ResetQUVConfig();
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.NoColor = true;
    ctx->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { output += t; };
    sandbox::InstallStandInOnPath("systemctl", "#!/bin/sh\n");
  }
  // The order counts: the package list is refreshed after the installation, or the scan would work
  // from a list without the package.
  void Play(sandbox::HidsKit& kit, sandbox::HidsFlavour flavour, const std::string& version) {
    kit.InstallPackage(flavour, version);
    sysinfo::Instance().Update("packages");
    sandbox::WriteFile(kServerConf, "x");
    sandbox::WriteFile(kInternalOptions, "opts");
  }
  void Run(bool fix, bool real_accesslist = false) {
    TScanEnv env = StateScanEnv();
    // Unless a test asks for the real reader, an empty list takes its place, so the outcome does
    // not depend on an access list file.
    if (!real_accesslist) env.ReadAccesslist = [](const std::string&) { return TAccesslist{}; };
    ctx->Modes.Fix = fix;
    Scan(*ctx, env);
  }
  std::vector<std::string> errors, debug;
  std::string output;
  std::unique_ptr<protocol::Interaction> ctx;
};

TEST_F(PlayedHids, ServerOfVersion415) {
  sandbox::HidsKit kit;
  Play(kit, sandbox::HidsFlavour::kServer, "4.1.5-1");
  for (const auto& [k, v] : std::map<std::string, std::string>{
           {"OSSEC_MODE", "server"}, {"OSSEC_NOTIFY", "no"}, {"HIDS_LOG_ALERT_LEVEL", "4"}})
    quv_config::QUVConfig().Values[k] = v;
  // The first run of a process has no configuration path yet, so it runs in fix mode.
  sandbox::WriteFile(kConf, kServerConfText, 0640);
  sandbox::WriteFile(kAccesslist, R"([{"ip": "203.0.113.9"}])");
  // Asks for a report, yet the entry below is expected as "fixed", because the missing path forces
  // fix mode. The second argument brings in the real reader for the list just written.
  Run(false, true);
  EXPECT_NE(output.find(Line(Template::kAccesslistEntry, "pass", "fixed", "", "Checking 203.0.113.9")),
            std::string::npos);
  EXPECT_NE(sandbox::ReadFile(kConf).find("<white_list>203.0.113.9</white_list>"), std::string::npos);
  EXPECT_NE(output.find(Line(Template::kInstalled, "pass", "verified", "ossec-hids-server.4.1.5-1")),
            std::string::npos);
  EXPECT_NE(output.find(Line(Template::kMode, "pass", "verified", "server : ossec-hids-server.4.1.5-1")),
            std::string::npos);
  EXPECT_FALSE(ctx->Modes.Fix);
  EXPECT_NE(sandbox::ReadFile(kConf).find("<log_alert_level>4</log_alert_level>"), std::string::npos);
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
  // These gates stay shut on 4.1.5 even though the run is in fix mode, so it is the version that
  // closes them. The tags are two characters wide, hence the blank before 9.
  for (const char* absent : {"1:c_ossec:changes_made: 9:", "1:c_ossec:changes_made:10:", "1:c_ossec:changes_made:17:"}) {
    EXPECT_FALSE(std::any_of(debug.begin(), debug.end(), [&](const std::string& d) { return d.starts_with(absent); }))
        << absent;
  }
}

TEST_F(PlayedHids, AgentOfVersion4310WithoutClientSection) {
  sandbox::HidsKit kit;
  Play(kit, sandbox::HidsFlavour::kAgent, "4.3.10-1");
  for (const auto& [k, v] : std::map<std::string, std::string>{{"OSSEC_MODE", "client"}, {"OSSEC_SERVER", "10.1.2.3"}})
    quv_config::QUVConfig().Values[k] = v;
  // The root has no children whose indentation could be followed, so the new sections come with
  // four spaces, unlike the two in ClientAddressOnAnAgent.
  sandbox::WriteFile(kConf, "<ossec_config>\n</ossec_config>\n", 0640);
  Run(true);
  EXPECT_NE(output.find(Line(Template::kMode, "pass", "verified", "client : ossec-hids-agent.4.3.10-1")),
            std::string::npos);
  EXPECT_NE(output.find(Line(Template::kServerSettings, "pass", "fixed", "10.1.2.3")), std::string::npos);
  // The whole file is compared, so a stray section or a change of order fails here, not just a
  // missing address.
  EXPECT_EQ(sandbox::ReadFile(kConf),
            "<ossec_config>\n    <client>\n        <server>\n            <address>10.1.2.3</address>\n"
            "            <protocol>udp</protocol>\n        </server>\n    </client>\n" + RulesSection("    ") +
                "</ossec_config>\n");
}

}  // namespace
