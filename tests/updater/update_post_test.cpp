/*
 * Checks the two steps that follow a download: generating the JSON manifest of decoders and rules,
 * and applying a list of updated components. The manifest tests lay small XML trees in the scratch
 * directory and compare the output with a golden file and the log. The apply tests run updatePost
 * against recording programs, a version file and a registry loaded from it. Order is tested
 * through a deferred task that takes a snapshot while updatePost is running; comparing it with the
 * state afterwards shows what came before the tasks and what came after.
 */
#include "updater/update_post.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/stand_in.h"
#include "sysinfo/sysinfo.h"
#include "updater/recording_logger.h"
#include "updater/tasks.h"

namespace zib {
namespace {

using Recorder = testing::RecordingLogger;

// Supplies a logging interaction and a scratch directory, under which the tests lay their etc and
// rules trees and let the manifest be written.
class Manifest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    context = protocol::NewInteractionInternal(false, logger, nullptr);
    dir = sandbox::ScratchDir();
  }
  std::shared_ptr<Recorder> logger = std::make_shared<Recorder>();
  std::unique_ptr<protocol::Interaction> context;
  std::string dir;
};

TEST_F(Manifest, DecodersRulesAndDerivedRules) {
  // The b file is written before the a file, while the expected log line below names a first. The
  // list therefore has to be sorted and cannot follow the order of creation.
  sandbox::WriteFile(dir + "/etc/b_decoders.xml",
                     "<decoder name=\"sshd\">\n  <program_name>sshd</program_name>\n</decoder>\n");
  sandbox::WriteFile(dir + "/etc/a_decoders.xml",
                     "<decoder name=\"web\">\n  <program_name>web</program_name>\n</decoder>\n");
  // A directory whose name ends in .xml. It appears in the logged file list, and the generation
  // must still succeed with it there.
  std::filesystem::create_directories(dir + "/etc/sub.xml");
  // 200 and 201 come before their parent 100 and have no decoder of their own; 300 names two
  // parents with a blank after the comma.
  sandbox::WriteFile(dir + "/rules/r.xml",
                     "<group name=\"g\">\n"
                     "  <rule id=\"200\" level=\"3\">\n    <if_sid>100</if_sid>\n  </rule>\n"
                     "  <rule id=\"201\" level=\"3\">\n    <if_matched_sid>100</if_matched_sid>\n  </rule>\n"
                     "  <rule id=\"100\" level=\"3\">\n    <decoded_as>sshd</decoded_as>\n  </rule>\n"
                     "  <rule id=\"300\" level=\"3\">\n    <decoded_as>web</decoded_as>\n"
                     "    <if_sid>100, 101</if_sid>\n  </rule>\n"
                     "  <rule id=\"400\" level=\"3\">\n  </rule>\n"
                     "</group>\n");
  std::string out = dir + "/rdmanifest.json";
  ASSERT_TRUE(ruleManifestGenerate(*context, dir + "/etc", dir + "/rules", out));
  std::string got = sandbox::ReadFile(out);
  // The generated text is printed on a mismatch, so it can be compared with the golden file by
  // hand.
  EXPECT_EQ(got, sandbox::ReadFile(sandbox::SourceDir() + "/tests/updater/rdmanifest.golden.json")) << got;
  // The file list is the second line logged. Using at() makes a shorter log throw instead of
  // reading past its end.
  EXPECT_EQ(logger->lines.at(1), "ruleManifestGenerate:files:[\"" + dir + "/etc/a_decoders.xml\" \"" + dir +
                                     "/etc/b_decoders.xml\" \"" + dir + "/etc/sub.xml\"]");
}

// The rule file ends inside its open group and rule elements. The error must be returned as well
// as logged as the last line, and no manifest may be left at the output path.
TEST_F(Manifest, RuleDirectoryThatCannotBeRead) {
  sandbox::WriteFile(dir + "/rules/bad.xml", "<group name=\"g\"><rule id=\"1\">");
  auto s = ruleManifestGenerate(*context, dir + "/etc", dir + "/rules", dir + "/m.json");
  ASSERT_FALSE(s);
  EXPECT_EQ(logger->lines.back(), "ruleManifestGenerate:error:" + s.error().text());
  EXPECT_FALSE(std::filesystem::exists(dir + "/m.json"));
}

}  // namespace
}  // namespace zib

namespace zib {
namespace {

// The apply step with recording stand-ins for chown (first on PATH) and systemctl, a played task
// table whose task 7 notes what had happened by the time the deferred tasks ran, and a version
// registry on the host's version file.
class Apply : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    sysinfo::ResetForTests();
    context = protocol::NewInteractionInternal(false, logger, nullptr);
    // Collects the console text in one string, so a test can compare the whole output including
    // its order.
    context->HandlerOutput = [this](protocol::Interaction&, std::string_view text) { console += text; };
    std::filesystem::create_directories("/var/quv/data/rules");
    ::chmod("/var/quv/data/rules", 0755);
    sandbox::WriteFile("/var/quv/etc/VERSION", kVersionBefore);
    auto& si = sysinfo::Instance();
    // Loads the version file and copies its entries into the registry's local versions. A test
    // thus starts with GEOMAP at 20261101 and MODSEC at 6.1.40 in both places, and a later
    // difference between them comes from updatePost.
    si.Vers = std::make_shared<sysinfo::Versions>("/var/quv/etc/VERSION");
    si.Vers->UpdateLocalFile();
    for (const auto& [k, v] : si.Vers->LocalFile) si.Vers->Set("local", k, v.Version, false);
    chown = std::make_unique<sandbox::RecordingStandIn>(sandbox::InstallStandInOnPath("chown", "#!/bin/sh\n"));
    systemctl = std::make_unique<sandbox::RecordingStandIn>("/bin/systemctl");
    // The task table is shared, so it is emptied first and then holds task 7 alone.
    ActiveTasks().clear();
    ActiveTasks()[7] = {[this](protocol::Interaction& c) {
                          at_task.ran = true;
                          at_task.fix = c.Modes.Fix;
                          at_task.silent = c.Modes.Silent;
                          // Counts the calls made up to this moment. Equal to the final count, it
                          // proves that the calls came before the task.
                          at_task.chowns = chown->Calls().size();
                          at_task.systemctls = systemctl->Calls().size();
                          at_task.version_file = sandbox::ReadFile("/var/quv/etc/VERSION");
                          // The registry may hold no GEOMAP entry; the snapshot then gets an empty
                          // string.
                          auto got = sysinfo::Instance().Vers->GetLocal("GEOMAP");
                          at_task.geomap = got ? got->Version : "";
                        },
                        {}};
    // Queues task 7 for updatePost to run.
    context->TasksDeferred = {7};
    // Output and snapshot start empty, so what the tests find there was produced by updatePost.
    console.clear();
    at_task = {};
  }
  // The lambda in the shared task table captures this fixture, so the table must be reset before
  // the fixture is destroyed.
  void TearDown() override { ResetTasks(); }

  // Makes a component as it looks after the download step: local and remote version are the same,
  // and the updated flag tells updatePost whether there is something to apply.
  Component Made(const std::string& key, const std::string& vkey, const std::string& local, bool updated) {
    auto c = newComponent(*context, key, vkey, key, "rule", false, local, local, {}, "", "", updated);
    return c;
  }

  static constexpr const char* kVersionBefore = "GEOMAP_VERSION=20261101\nMODSEC_VERSION=6.1.40\n";
  std::shared_ptr<Recorder> logger = std::make_shared<Recorder>();
  std::unique_ptr<protocol::Interaction> context;
  std::unique_ptr<sandbox::RecordingStandIn> chown, systemctl;
  std::string console;
  // What task 7 saw when it ran. The defaults describe a task that did not run, which is why ran
  // is a field of its own.
  struct {
    bool ran = false, fix = false, silent = false;
    std::size_t chowns = 0, systemctls = 0;
    std::string version_file, geomap;
  } at_task;
};

// Leaves out the first word, the program itself, so that expectations list just the arguments.
std::vector<std::vector<std::string>> Argvs(const sandbox::RecordingStandIn& s) {
  std::vector<std::vector<std::string>> out;
  for (auto& call : s.Calls()) out.emplace_back(call.argv.begin() + 1, call.argv.end());
  return out;
}

// With no component updated, the heading, the owner reset and the deferred tasks still happen, but
// no service is restarted and no version is written.
TEST_F(Apply, NothingUpdated) {
  std::vector<Component> list = {Made("geomap", "GEOMAP", "20261101", false), Made("quv", "QUV", "6.1", false)};
  context->Modes.Silent = false;
  updatePost(*context, list);
  EXPECT_EQ(console, "\n\x1b[1;34mApplying Updates\x1b[0m\n\n");
  // The owners are reset first, by names relative to the rules root.
  EXPECT_EQ(Argvs(*chown), (std::vector<std::vector<std::string>>{{"-R", "root:root", "modsec"},
                                                                   {"-R", "root:root", "/var/quv/data/templates"},
                                                                   {"-R", "root:root", "clamav"},
                                                                   {"-R", "root:root", "geomap"},
                                                                   {"-R", "root:ossec", "ossec"}}));
  // The queued tasks ran in fix mode, after the owner reset; the version file stays unwritten.
  EXPECT_TRUE(at_task.ran);
  EXPECT_TRUE(at_task.fix);
  EXPECT_FALSE(at_task.silent);
  // All five owner resets had been recorded when the task started.
  EXPECT_EQ(at_task.chowns, 5u);
  EXPECT_EQ(context->TasksHistory, std::vector<int>{7});
  EXPECT_TRUE(systemctl->Calls().empty());
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/VERSION"), kVersionBefore);
  // Fix mode was on inside the task and must be off again afterwards, so that it does not carry
  // over into later work on the same interaction.
  EXPECT_FALSE(context->Modes.Fix);
  EXPECT_TRUE(logger->lines.empty()) << ::testing::PrintToString(logger->lines);
}

TEST_F(Apply, UpdatedComponentsInListOrder) {
  sandbox::CreateGroup("vuls");
  sandbox::CreateUser("vuls", -1, "vuls");
  // The scanner's template and target directory are both laid here, so the feed's update can
  // deploy the configuration. The failure test below lays no template.
  sandbox::WriteFile("/var/quv/data/templates/template.vuls-config.toml", "[default]\n");
  std::filesystem::create_directories("/var/lib/vuls");
  // clamav appears twice, first unchanged at 20261226 and then updated to 20261227. The expected
  // result is one applying line and CLAMAV_VERSION=20261227, so the entry without the flag has no
  // effect. zib, quv, geomap and the feed are updated without a console line of their own.
  std::vector<Component> list = {Made("zib", "ZIB", "2.0", true),
                                 Made("quv", "QUV", "6.1.4-1", true),
                                 Made("geomap", "GEOMAP", "20261225", true),
                                 Made("clamav", "CLAMAV", "20261226", false),
                                 Made("nginx-waf", "NGINX_MODSEC", "6.1.42", true),
                                 Made("ossec", "OSSEC", "6.1.32", true),
                                 Made("clamav", "CLAMAV", "20261227", true),
                                 Made("vulnerability-feed", "VULNERABILITY_FEED", "20261226", true)};
  context->Modes.Silent = false;
  context->Modes.Fix = false;
  updatePost(*context, list);
  // Only the applying lines and their "done" reach the console, in list order.
  EXPECT_EQ(console,
            "\n\x1b[1;34mApplying Updates\x1b[0m\n\napplying WAF rules ... done\n"
            "applying HIDS rules ... done\napplying ClamAV rules ... done\n");
  // The connector restart of the product upgrade came before the deferred tasks; only it.
  EXPECT_EQ(Argvs(*systemctl), (std::vector<std::vector<std::string>>{{"try-restart", "morvane-connector.service"}}));
  // One restart in total and one already seen by the task, so it came first. try-restart acts just
  // on a unit that is running.
  EXPECT_EQ(at_task.systemctls, 1u);
  // The registry held the new versions when the tasks ran; the file was written only after them.
  EXPECT_EQ(at_task.geomap, "20261225");
  EXPECT_EQ(at_task.version_file, kVersionBefore);
  EXPECT_FALSE(context->Modes.Fix);
  EXPECT_FALSE(context->Modes.Silent);
  std::string file = sandbox::ReadFile("/var/quv/etc/VERSION");
  // nginx-waf is recorded under MODSEC too, where the registry compares it from.
  for (const char* line : {"GEOMAP_VERSION=20261225\n", "MODSEC_VERSION=6.1.42\n", "ZIB_VERSION=2.0\n",
                           "QUV_VERSION=6.1.4-1\n", "VULNERABILITY_FEED_VERSION=20261226\n"}) {
    EXPECT_THAT(file, ::testing::HasSubstr(line));
  }
  EXPECT_THAT(file, ::testing::HasSubstr("CLAMAV_VERSION=20261227\n"));
  auto& vers = *sysinfo::Instance().Vers;
  // The list names no modsec component: this version comes from the nginx-waf entry, and replaces
  // the 6.1.40 loaded in SetUp.
  EXPECT_EQ(vers.LocalFile.at("MODSEC").Version, "6.1.42");
  EXPECT_TRUE(vers.Local.at("NGINX_MODSEC").IsCurrent);
  // The feed's update deployed the scanner's configuration.
  EXPECT_EQ(sandbox::ReadFile("/var/lib/vuls/config.toml"), "[default]\n");
}

TEST_F(Apply, FailuresAreOnlyLogged) {
  // No template for the scanner configuration, and a version file that cannot be replaced.
  std::vector<Component> list = {Made("vulnerability-scanner", "QUV_VULNSCANNER", "1.4.0-1", true)};
  // The mount hides the version file laid by SetUp, so the file is written again, and that has to
  // happen before the file system is made read-only.
  sandbox::ScopedTmpfs etc("/var/quv/etc", "size=16k");
  ASSERT_TRUE(etc.mounted());
  sandbox::WriteFile("/var/quv/etc/VERSION", kVersionBefore);
  ASSERT_TRUE(etc.MakeReadOnly());
  updatePost(*context, list);
  EXPECT_TRUE(at_task.ran);
  // Exactly two lines, in the order of the steps: the scanner configuration fails first, and the
  // run still goes on to the tasks and the version file.
  ASSERT_EQ(logger->lines.size(), 2u) << ::testing::PrintToString(logger->lines);
  EXPECT_EQ(logger->lines[0],
            "error:vulsconfig:read template /var/quv/data/templates/template.vuls-config.toml: "
            "open /var/quv/data/templates/template.vuls-config.toml: no such file or directory");
  EXPECT_THAT(logger->lines[1], ::testing::StartsWith("error:versions write:"));
  // A failed write must leave the old content complete, not a truncated file.
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/VERSION"), kVersionBefore);
  // The registry keeps the new version for the rest of the run.
  EXPECT_EQ(sysinfo::Instance().Vers->GetLocal("QUV_VULNSCANNER")->Version, "1.4.0-1");
}

}  // namespace
}  // namespace zib
