/*
 * Checks how the integration entries of ossec.conf follow the HIDS_INTEGRATION settings, first
 * through plain helpers and then through scans on sandboxed files. One fixture parses a
 * configuration into a model, runs the scan of a single integration on it and compares the model,
 * its rendering and the captured log. The other plays a server installation, runs the complete
 * check in fix mode and then examines owners, modes and contents on disk, and searches output,
 * logs and systemctl arguments for keys. Settings are shared by the whole process, so both
 * fixtures reset them in SetUp; settings and templates must be in place before a scan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/quv_config.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_cluster.h"
#include "hids/c_ossec_glacier.h"
#include "hids/c_ossec_integration.h"
#include "hids/c_ossec_scan.h"
#include "hids/c_ossec_state.h"
#include "support/hids_kit.h"
#include "support/sandbox.h"
#include "support/stand_in.h"
#include "sysinfo/sysinfo.h"

using namespace c_ossec;
using c_ossec_typedef::TConfigIntegration;

namespace {

const std::string kConf = "/var/ossec/etc/ossec.conf";

std::string Data(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/sections/" + name);
}

// Overwrites the given settings in the shared configuration and leaves the others alone, so a
// second call within a test adds to the first. RefusedKeyKeepsTheOldOne relies on this: it changes
// the key while the integration stays switched on.
void Settings(const std::map<std::string, std::string>& values) {
  for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
}

// The match on "yes" is exact: "Yes", "on" and an empty value leave virustotal off. slack stays
// off even when its setting says yes. The name goes into the setting key in upper case with its
// hyphen kept, so pager-duty asks for HIDS_INTEGRATION_PAGER-DUTY.
TEST(Integration, EnabledBySettingSlackNever) {
  struct Case {
    std::string name, key, value;
    bool on;
  } cases[] = {
      {"virustotal", "HIDS_INTEGRATION_VIRUSTOTAL", "yes", true},
      {"virustotal", "HIDS_INTEGRATION_VIRUSTOTAL", "Yes", false},
      {"virustotal", "HIDS_INTEGRATION_VIRUSTOTAL", "on", false},
      {"virustotal", "HIDS_INTEGRATION_VIRUSTOTAL", "", false},
      {"slack", "HIDS_INTEGRATION_SLACK", "yes", false},
      {"pager-duty", "HIDS_INTEGRATION_PAGER-DUTY", "yes", true},
  };
  for (const Case& c : cases) {
    // Keys other than the row's answer "no", so a row that expects true also proves that the
    // setting name was built exactly as the row spells it.
    auto setting = [&](std::string_view k) { return k == c.key ? c.value : std::string("no"); };
    EXPECT_EQ(IntegrationEnabled(c.name, setting), c.on) << c.name << "=" << c.value;
  }
}

// Fills in just name and key; the other fields keep their defaults, so entries built here can be
// compared as a whole.
TConfigIntegration Named(std::string name, std::string key = "") {
  TConfigIntegration i;
  i.Name = std::move(name);
  i.APIKey = std::move(key);
  return i;
}

// ApplyIntegration edits the list it is given and returns whether it changed. A wanted entry
// replaces the first one of that name, or goes to the end when there is none; nullopt removes the
// entry. With {a, a} and a2 the result is {a2, a}: the second duplicate is left alone.
TEST(Integration, ListOperations) {
  const TConfigIntegration a = Named("a", "k1"), b = Named("b"), a2 = Named("a", "k2"), c3 = Named("c");
  struct Case {
    const char* name;
    std::vector<TConfigIntegration> list;
    std::optional<TConfigIntegration> wanted;
    std::vector<TConfigIntegration> after;
    bool changed;
  } cases[] = {
      {"appended", {b}, a, {b, a}, true},
      {"equal", {a, b}, a, {a, b}, false},
      {"replaced in place", {b, a, b}, a2, {b, a2, b}, true},
      {"first of two replaced", {a, a}, a2, {a2, a}, true},
      {"removed, order kept", {b, a, c3}, std::nullopt, {b, c3}, true},
      {"off and absent", {b}, std::nullopt, {b}, false},
  };
  for (Case& c : cases) {
    EXPECT_EQ(ApplyIntegration(c.list, "a", c.wanted), c.changed) << c.name;
    EXPECT_EQ(c.list, c.after) << c.name;
  }
}

// Scans one integration on a model parsed from text, without the rest of the check run. The model
// survives from one Scan to the next, so a test can scan it twice in a row, or call Load to start
// over; the change mark and the log describe the latest scan alone.
class IntegrationScan : public sandbox::Test {
 protected:
  c_ossec_typedef::TConfig config;
  bool changes = false;
  std::unique_ptr<protocol::Interaction> ctx;
  std::vector<std::string> log;

  // The base SetUp has to come first, because the templates are written into the sandbox it
  // prepares.
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.Fix = true;
    for (const char* name : {"virustotal", "slack"})
      sandbox::WriteFile(IntegrationTemplate(name), Data(std::string("template.ossec.") + name + ".xml"));
  }
  // Goes through a real file, so the text takes the same way as on a host. The model is emptied
  // first, which keeps entries of an earlier load out of the new one. A failing ASSERT leaves this
  // helper but not the calling test.
  void Load(const std::string& text) {
    config = {};
    sandbox::WriteFile(kConf, text);
    ASSERT_TRUE(config.FromFile(kConf));
  }
  // The scan gets changes and config by reference and reports through them. Log lines are stored
  // as channel letter, level and text, so "E0:" starts a line of the error log with level 0.
  void Scan(std::string_view name) {
    changes = false;
    log.clear();
    TScanRun run{*ctx, changes, config};
    run.error_log = [this](int l, std::string_view m) { log.push_back("E" + std::to_string(l) + ":" + std::string(m)); };
    run.debug_log = [this](int l, std::string_view m) { log.push_back("D" + std::to_string(l) + ":" + std::string(m)); };
    scanIntegration(run, name);
  }
  std::string Rendered() const { return *config.Render(); }
};

// Blanks, tab and newline around the setting are dropped, so " \tNEWKEY42 \n" is stored as
// NEWKEY42. Loading the result and scanning again must report no change; otherwise an unchanged
// setting would cause a new write on every run.
TEST_F(IntegrationScan, VirustotalKeyTrimmedThenNoChange) {
  Settings({{"HIDS_INTEGRATION_VIRUSTOTAL", "yes"}, {"HIDS_INTEGRATION_VIRUSTOTAL_API_KEY", " \tNEWKEY42 \n"}});
  const std::string before = Data("integration-ossec.conf");
  Load(before);
  Scan("virustotal");
  EXPECT_TRUE(changes);
  EXPECT_TRUE(log.empty());
  std::string want = before;
  // Swaps the 10 characters of OLDKEY0000 in the original text, so the comparison covers the
  // complete file: apart from the key, spacing, comments and the other entries must come out byte
  // for byte.
  want.replace(want.find("OLDKEY0000"), 10, "NEWKEY42");
  EXPECT_EQ(Rendered(), want);

  Load(want);
  Scan("virustotal");
  EXPECT_FALSE(changes);
}

// virustotal goes because its setting says no; slack goes although its setting says yes, because
// that setting does not enable it. The entries that remain keep their order, and a comment in the
// file outlives the removal.
TEST_F(IntegrationScan, OffRemovesOnlyThatEntry) {
  Settings({{"HIDS_INTEGRATION_VIRUSTOTAL", "no"}, {"HIDS_INTEGRATION_SLACK", "yes"}});
  const std::string before = Data("integration-ossec.conf");
  for (const char* name : {"virustotal", "slack"}) {
    Load(before);
    Scan(name);
    EXPECT_TRUE(changes) << name;
    std::vector<std::string> left;
    for (const auto& i : config.Integrations) left.push_back(i.Name);
    std::vector<std::string> want = {"slack", "custom-pager", "virustotal"};
    // The data file holds these three names in this order. Erasing the scanned one gives the
    // expected rest: for virustotal that is slack, custom-pager.
    want.erase(std::find(want.begin(), want.end(), name));
    EXPECT_EQ(left, want) << name;
    EXPECT_NE(Rendered().find("<!-- Our own pager hook -->"), std::string::npos);
    // Removed again: nothing left to remove.
    Scan(name);
    EXPECT_FALSE(changes) << name;
  }
}

// Starting from an empty configuration, group and alert format come from the template, while the
// setting replaces the template's key with K1.
TEST_F(IntegrationScan, AppendedFromTemplateWhenAbsent) {
  Settings({{"HIDS_INTEGRATION_VIRUSTOTAL", "yes"}, {"HIDS_INTEGRATION_VIRUSTOTAL_API_KEY", "K1"}});
  Load("<ossec_config>\n</ossec_config>\n");
  Scan("virustotal");
  EXPECT_TRUE(changes);
  TConfigIntegration want = Named("virustotal", "K1");
  want.Group = "syscheck";
  want.AlertFormat = "json";
  EXPECT_EQ(config.Integrations, std::vector<TConfigIntegration>{want});
}

// A key that may not enter ossec.conf is logged by field and the entry keeps the key it has.
TEST_F(IntegrationScan, RefusedKeyKeepsTheOldOne) {
  // The key contains characters that have a meaning in XML. The entry itself stays enabled, so the
  // refusal concerns the key field alone and the scan ends without a change.
  Settings({{"HIDS_INTEGRATION_VIRUSTOTAL", "yes"}, {"HIDS_INTEGRATION_VIRUSTOTAL_API_KEY", "BAD<KEY>&x"}});
  Load(Data("integration-ossec.conf"));
  Scan("virustotal");
  EXPECT_FALSE(changes);
  EXPECT_EQ(config.Integrations.back().APIKey, "OLDKEY0000");
  EXPECT_EQ(log, std::vector<std::string>{"E0:c_ossec.scanIntegration:error:value not allowed in ossec.conf: integration.api_key"});
  // Now a control character is the reason for the refusal, and there is no entry to fall back on.
  // The entry is still appended, with the key that the template carries.
  Settings({{"HIDS_INTEGRATION_VIRUSTOTAL_API_KEY", "BAD\x01KEY"}});
  Load("<ossec_config>\n</ossec_config>\n");
  Scan("virustotal");
  EXPECT_EQ(config.Integrations.at(0).APIKey, "API_KEY");  // the template's
  for (const std::string& line : log) EXPECT_EQ(line.find("KEY>"), std::string::npos) << line;
}

// The setting says no, so with a good template the entry would be removed. A template that cannot
// be read or parsed stops the scan before that point: one error line, no change, and all three
// entries still there.
TEST_F(IntegrationScan, TemplateFailuresLeaveTheList) {
  Settings({{"HIDS_INTEGRATION_VIRUSTOTAL", "no"}});
  struct Case {
    std::string tmpl;  // empty: no file
    std::string log;
  } cases[] = {
      {"", "E0:c_ossec.scanIntegration:error:template read for virustotal: "},
      {"<integration><name>virustotal</integration>", "E0:c_ossec.scanIntegration:error:xml for virustotal: "},
  };
  for (const Case& c : cases) {
    // SetUp has laid a good template; it has to go first so that the row without text really finds
    // no file.
    std::filesystem::remove(IntegrationTemplate("virustotal"));
    if (!c.tmpl.empty()) sandbox::WriteFile(IntegrationTemplate("virustotal"), c.tmpl);
    Load(Data("integration-ossec.conf"));
    Scan("virustotal");
    EXPECT_FALSE(changes);
    EXPECT_EQ(config.Integrations.size(), 3u);
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 tests for a prefix. The rest of the line is the reader's or parser's
    // own message, which the test leaves open.
    EXPECT_EQ(log[0].rfind(c.log, 0), 0u) << log[0];
  }
}

// The whole check run on a played server: the keys end up in ossec.conf and the archive job and
// nowhere else, and neither file is anyone else's to read.
class KeysThroughTheRun : public sandbox::Test {
 protected:
  // Sets the process-wide state back before laying any file: step table, scan state, sysinfo and
  // settings. The configuration test calls SetUp again for each of its rows, so it must be
  // possible to repeat it within one test.
  void SetUp() override {
    sandbox::Test::SetUp();
    ScanSteps() = DefaultScanSteps();
    ResetState();
    sysinfo::ResetForTests();
    sandbox::LayOSDetection();
    // Both log callbacks feed the same vector that Run also gives to CommonLog, so NoKeyAnywhere
    // can search all log lines in one pass.
    InitZIB([this](int l, std::string_view m) { logs.push_back(std::to_string(l) + ":" + std::string(m)); },
            [this](int l, std::string_view m) { logs.push_back(std::to_string(l) + ":" + std::string(m)); });
    quv_config::ResetQUVConfig();
    Settings({{"OSSEC_MODE", "server"}, {"OSSEC_NOTIFY", "no"}, {"HIDS_INTEGRATION_VIRUSTOTAL", "yes"},
              {"HIDS_INTEGRATION_VIRUSTOTAL_API_KEY", " VTKEY-0123456789 "}, {"OSSEC_CLUSTER", "on"},
              {"CLUSTER_MODE", "worker"}, {"CLUSTER_MASTER_IP", "10.0.0.1"}});
    for (const char* name : {"virustotal", "slack"})
      sandbox::WriteFile(IntegrationTemplate(name), Data(std::string("template.ossec.") + name + ".xml"));
    sandbox::WriteFile(kClusterTemplate, Data("template.ossec.clusterd.xml"));
    sandbox::WriteFile(kGlacierTemplate, Data("template.glacier-archive.cron"));
    std::filesystem::create_directories("/etc/cron.daily");
    documents::rulesuser::Rules rules;
    // The archive credentials come from the rules document, not from the settings. They are two of
    // the three values that NoKeyAnywhere searches for.
    rules.Glacier.push_back({true, "G", "archive", "vault1", "AKGLACIER777", "GLSECRET888", "eu-west-1", "30"});
    sandbox::WriteFile(kRulesOverrides, *core::json::Write(rules), 0600);
    systemctl = std::make_unique<sandbox::RecordingStandIn>(sandbox::InstallStandInOnPath("systemctl", "#!/bin/sh\n"));
  }
  // Makes a new interaction for each call, so RBCFilesChanged describes the latest run alone. logs
  // and output keep growing, which lets NoKeyAnywhere cover all runs made so far.
  void Run() {
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.NoColor = true;
    ctx->Modes.Fix = true;
    ctx->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { output += t; };
    TScanEnv env = StateScanEnv();
    env.ReadAccesslist = [](const std::string&) { return TAccesslist{}; };
    env.CommonLog = [this](std::string_view m) { logs.push_back(std::string(m)); };
    Scan(*ctx, env);
  }
  // Searches for the key without its surrounding blanks, so a leak is found whether the raw or the
  // trimmed setting got out.
  void NoKeyAnywhere() const {
    for (const char* key : {"VTKEY-0123456789", "AKGLACIER777", "GLSECRET888"}) {
      EXPECT_EQ(output.find(key), std::string::npos) << key;
      for (const std::string& l : logs) EXPECT_EQ(l.find(key), std::string::npos) << l;
      for (const auto& call : systemctl->Calls()) {
        for (const std::string& a : call.argv) EXPECT_EQ(a.find(key), std::string::npos) << a;
      }
    }
  }
  std::vector<std::string> logs;
  std::string output;
  std::unique_ptr<protocol::Interaction> ctx;
  std::unique_ptr<sandbox::RecordingStandIn> systemctl;
};

// After a fix run the configuration belongs to root and the manager's group, and others have no
// access. Group write survives just where the group was the manager's before: 0664 with root's
// group becomes 0640, while 0664 with the manager's group becomes 0660. Otherwise the change of
// group would hand the manager a write permission that was given to another group.
TEST_F(KeysThroughTheRun, ConfigurationLosesOtherReadersAndTakesTheManagersGroup) {
  struct Case {
    const char* name;
    bool ossec_group;  // the file's group before: the manager's, else root
    mode_t before, after;
    bool link = false;  // ossec.conf is a symbolic link to the file
  } cases[] = {
      {"world-readable, root's group", false, 0644, 0640},
      {"group-writable, root's group", false, 0664, 0640},
      {"world-readable, the manager's group", true, 0664, 0660},
      {"private already", true, 0640, 0640},
      {"through a link", false, 0644, 0640, true},
  };
  for (const Case& c : cases) {
    // Each row starts from an empty overlay, which also drops what the fixture had laid, so SetUp
    // runs again before the package is installed.
    sandbox::ResetOverlay();
    SetUp();
    sandbox::HidsKit kit;
    kit.InstallPackage(sandbox::HidsFlavour::kServer, "4.2.0-1");
    // The package list is refreshed after the installation, so that the scan sees the package just
    // installed.
    sysinfo::Instance().Update("packages");
    sandbox::WriteFile(kServerConf, "x");
    sandbox::WriteFile(kInternalOptions, "opts");
    const std::string file = c.link ? "/var/ossec/etc/ossec.conf.real" : kConf;
    sandbox::WriteFile(file, Data("integration-ossec.conf"), c.before);
    ASSERT_EQ(chown(file.c_str(), 0, c.ossec_group ? kit.gid() : 0), 0);
    if (c.link) {
      // The safe write follows a link only in a directory that no one but root can change.
      ASSERT_EQ(chown("/var/ossec/etc", 0, kit.gid()), 0);
      std::filesystem::create_symlink("ossec.conf.real", kConf);
    }
    Run();
    EXPECT_NE(sandbox::ReadFile(file).find("<api_key>VTKEY-0123456789</api_key>"), std::string::npos) << c.name;
    EXPECT_EQ(sandbox::StatOf(file), (sandbox::Stat{c.after, 0, kit.gid()})) << c.name;
    // The write has to go to the link's target. Replacing the link with a plain file would leave
    // the real configuration behind unchanged.
    EXPECT_EQ(std::filesystem::is_symlink(kConf), c.link) << c.name;
    EXPECT_EQ(sandbox::StatOf(kGlacierJob), (sandbox::Stat{0700, 0, 0})) << c.name;
    for (const auto& [path, backup] : ctx->RBCFilesChanged) {
      if (!backup.empty() && std::filesystem::exists(backup)) {
        // 077 covers the bits of group and others. A backup is a copy of the earlier file and can
        // hold an old key, so it must be as closed as the new one.
        EXPECT_EQ(sandbox::StatOf(backup).mode & 077, 0u) << path;
      }
    }
    // The services were told, with exactly verb and unit.
    ASSERT_FALSE(systemctl->Calls().empty()) << c.name;
    // argv includes the program name, so verb and unit make three.
    for (const auto& call : systemctl->Calls()) EXPECT_EQ(call.argv.size(), 3u);
    NoKeyAnywhere();
  }
}

// The same settings applied a second time must find nothing to do. Equal contents alone would not
// show a rewrite with the same bytes, so the list of changed files is checked as well.
TEST_F(KeysThroughTheRun, SecondFixRunChangesNoFileOfTheseChecks) {
  sandbox::HidsKit kit;
  kit.InstallPackage(sandbox::HidsFlavour::kServer, "4.2.0-1");
  sysinfo::Instance().Update("packages");
  sandbox::WriteFile(kServerConf, "x");
  sandbox::WriteFile(kInternalOptions, "opts");
  sandbox::WriteFile(kConf, Data("integration-ossec.conf"), 0640);
  Run();
  const std::string conf = sandbox::ReadFile(kConf), job = sandbox::ReadFile(kGlacierJob);
  Run();
  EXPECT_EQ(sandbox::ReadFile(kConf), conf);
  EXPECT_EQ(sandbox::ReadFile(kGlacierJob), job);
  EXPECT_EQ(ctx->RBCFilesChanged.count(kGlacierJob), 0u);
  EXPECT_EQ(ctx->RBCFilesChanged.count(kConf), 0u);
  NoKeyAnywhere();
}

}  // namespace
