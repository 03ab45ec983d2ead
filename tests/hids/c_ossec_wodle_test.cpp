/*
 * Covers the scan that brings the wodle modules of ossec.conf in line with the settings. The Wodle
 * fixture lays out a configuration, a template and the settings in a sandbox; Scan reads the file
 * and runs the step alone, keeping the result in memory, while CheckRun goes through the complete
 * check in fix mode and writes to disk. Tests compare three things: the change mark, the rendered
 * document and the logged errors. Settings, system information and scan steps are process-wide, so
 * SetUp resets the first two and CheckRun rebuilds the third.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec_scan.h"
#include "hids/c_ossec_wodle.h"
#include "hids/quv_data_sources.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

using namespace c_ossec;
using c_ossec_typedef::TConfig;

namespace {

const std::string kConf = "/var/ossec/etc/ossec.conf";

// Reads from the source tree, not the sandbox, so the expected text cannot be altered by the code
// under test.
std::string Fixture(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/hub_wodle/" + name);
}

TEST(BucketWodleMap, PathListLines) {
  const TBucketMap map = BucketWodleMap({
      "trail-a|:|s3://trail-a/AWSLogs/123456789012/|:|x|:|arn:aws:iam::1:role/reader",
      "trail-b|:|custom/prefix|:||:|",
      "too|:|few|:|fields",
      "one|:|two|:|three|:|four|:|five",
      "",
      // A later line for the same bucket wins, an empty role included.
      "trail-a|:|s3://trail-a/AWSLogs/999/|:||:|",
  });
  EXPECT_EQ(map, (TBucketMap{{"trail-a", {"999/", ""}}, {"trail-b", {"custom/prefix", ""}}}));
  EXPECT_EQ(BucketWodleMap({"t|:|s3://t/AWSLogs/1/|:||:|arn:r"}).at("t"), (TBucketWodleTransport{"1/", "arn:r"}));
}

class Wodle : public sandbox::Test {
 protected:
  // The scan writes its results into config and changes, and the tests read them here after it
  // returns.
  TConfig config;
  bool changes = false;
  std::unique_ptr<protocol::Interaction> ctx;
  std::vector<std::string> errors;

  // Starts from settings that agree with the fixture files: syscollector on, aws-s3 off and
  // open-scap unset. A test then changes just the settings it is about, and a scan without such a
  // change is expected to leave no mark.
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    sysinfo::ResetForTests();
    Settings({{"HIDS_SYSCOLLECTOR_MODULE", "yes"}, {"HIDS_AWS_S3_MODULE", "no"}, {"HIDS_OPENSCAP_MODULE", ""}});
    sandbox::WriteFile(kConf, Fixture("ossec.conf"), 0640);
    sandbox::WriteFile(kWodleTemplate, Fixture("template.ossec.wodle.xml"));
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  }
  void Settings(const std::map<std::string, std::string>& values) {
    // Adds to or replaces the present values and leaves other keys alone. Calls within one test
    // therefore build on each other and on those from SetUp.
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }
  void Distro(const std::string& distro) {
    auto system = std::make_shared<sysinfo::system::System>();
    // Fills the distribution and leaves the rest of the system record at its defaults; the whole
    // record is replaced, so nothing remains from the previous case.
    system->OS.Distro = distro;
    sysinfo::Instance().System = system;
  }
  // The scan alone on the fixture's document; true when it set the change mark.
  bool Scan() {
    // Starts again from the file on each call. Changes made by an earlier scan lived only in
    // memory and are gone unless the test wrote them out.
    config = {};
    EXPECT_TRUE(config.FromFile(kConf));
    changes = false;
    errors.clear();
    TScanRun run{*ctx, changes, config};
    run.error_log = [this](int l, std::string_view m) { errors.push_back(std::to_string(l) + ":" + std::string(m)); };
    scanWodle(run);
    return changes;
  }
  // The document's bytes now, as the run would write them.
  std::string Rendered() {
    auto bytes = config.Render();
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes ? *bytes : std::string();
  }
  // The check run with only this scan's row, on a played server: whether it queued the restart.
  bool CheckRun() {
    // Narrows the shared step list to this one step, taken from the default list so that it runs
    // with its real row. Other steps would add their own file changes and deferred tasks to the
    // result.
    ScanSteps().clear();
    for (const TScanStep& s : DefaultScanSteps()) {
      if (std::string_view(s.name) == "scanWodle") ScanSteps().push_back(s);
    }
    sandbox::WriteFile("/var/ossec/etc/ossec-server.conf", "x");
    sandbox::WriteFile(kInternalOptions, "x");
    // A new interaction per run, so FilesChanged and TasksDeferred describe this run alone and not
    // the one before.
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.Fix = true;
    TScanEnv env;
    // Answers for the installation's state, so the check sees an installed server of a fixed
    // version without probing the machine.
    env.State = [] {
      TScanState s;
      s.Installed = s.Server = true;
      s.PathConf = kConf;
      s.Version = "4.7.2";
      s.Gid = 0;
      return s;
    };
    env.ReadAccesslist = [](const std::string&) { return TAccesslist{}; };
    c_ossec::Scan(*ctx, env);
    // With a single step in the list, any deferred task stems from this scan.
    return !ctx->TasksDeferred.empty();
  }
};

// syscollector is compared by one writer on both sides: the file's tabs, comments and the
// agent-side element the record does not model never make a difference.
TEST_F(Wodle, SyscollectorComparedByTheRecordWriter) {
  // The module is on in both the settings and the file, so there is nothing to change and the
  // rendering must give back the fixture unchanged, with its tabs and comments.
  EXPECT_FALSE(Scan());
  EXPECT_EQ(Rendered(), Fixture("ossec.conf"));

  Settings({{"HIDS_SYSCOLLECTOR_MODULE", "off"}});
  EXPECT_TRUE(Scan());
  ASSERT_EQ(config.Wodle.WodleSysCollector.size(), 1u);
  EXPECT_EQ(config.Wodle.WodleSysCollector[0].Disabled, "yes");
  std::string want = Fixture("ossec.conf");
  // The 24 characters are the tab and the whole disabled element. The tab is what singles out the
  // syscollector's line from the ones indented with blanks.
  want.replace(want.find("\t<disabled>no</disabled>"), 24, "\t<disabled>yes</disabled>");
  EXPECT_EQ(Rendered(), want);
}

// Both modules have to be created. The aws-s3 one takes its path and role from the line for
// trail-a in the path list, with the path cut to "123456789012/", and the line for the other
// bucket plays no part. The new elements follow the two-blank indentation of the file and not the
// writer's four blanks.
TEST_F(Wodle, AConfigurationWithoutWodlesGetsThem) {
  sandbox::WriteFile(kConf, "<ossec_config>\n  <global>\n    <logall>no</logall>\n  </global>\n</ossec_config>\n");
  Settings({{"HIDS_AWS_S3_MODULE", "on"}, {"HIDS_AWS_S3_MODULE_NAME", "trail-a"}});
  sandbox::WriteFile(quv_data_sources::kPathDB,
                     "other|:|s3://other/AWSLogs/1/|:||:|\n"
                     "trail-a|:|s3://trail-a/AWSLogs/123456789012/|:||:|arn:aws:iam::123456789012:role/reader\n");
  EXPECT_TRUE(Scan());
  EXPECT_EQ(Rendered(),
            "<ossec_config>\n  <global>\n    <logall>no</logall>\n  </global>\n"
            "  <wodle name=\"aws-s3\">\n    <disabled>no</disabled>\n    <interval>10m</interval>\n"
            "    <run_on_start>yes</run_on_start>\n    <skip_on_error>yes</skip_on_error>\n"
            "    <bucket type=\"cloudtrail\">\n      <name>trail-a</name>\n      <aws_profile>default</aws_profile>\n"
            "      <iam_role_arn>arn:aws:iam::123456789012:role/reader</iam_role_arn>\n"
            "      <path_suffix>123456789012/</path_suffix>\n    </bucket>\n  </wodle>\n"
            "  <wodle name=\"syscollector\">\n    <disabled>no</disabled>\n    <interval>1h</interval>\n"
            "    <scan_on_start>yes</scan_on_start>\n    <hardware>yes</hardware>\n    <os>yes</os>\n"
            "    <network>yes</network>\n    <packages>yes</packages>\n    <ports all=\"no\">yes</ports>\n"
            "    <processes>yes</processes>\n  </wodle>\n</ossec_config>\n");
  EXPECT_TRUE(errors.empty());
}

// An existing module keeps what the settings do not name (its keys among them).
TEST_F(Wodle, AwsS3ModuleOnUpdatesTheFirstModuleAndItsFirstBucket) {
  // The file holds two aws-s3 modules, the first with two buckets, so the checks can tell an
  // update of the first from one that touches the others. The keys and the role stand for values
  // an administrator entered by hand.
  sandbox::WriteFile(kConf,
                     "<ossec_config>\n"
                     "  <wodle name=\"aws-s3\">\n    <disabled>yes</disabled>\n    <interval>1h</interval>\n"
                     "    <remove_from_bucket>no</remove_from_bucket>\n"
                     "    <bucket type=\"config\">\n      <name>old</name>\n      <access_key>AKIA1</access_key>\n"
                     "      <secret_key>s3cr3t</secret_key>\n      <iam_role_arn>arn:keep</iam_role_arn>\n"
                     "      <discard_regex field=\"x\">y</discard_regex>\n    </bucket>\n"
                     "    <bucket type=\"cloudtrail\">\n      <name>second</name>\n    </bucket>\n  </wodle>\n"
                     "  <wodle name=\"aws-s3\">\n    <disabled>yes</disabled>\n  </wodle>\n"
                     "</ossec_config>\n");
  // A template without modules, so what ends up in the aws-s3 module cannot have come from there.
  sandbox::WriteFile(kWodleTemplate, "<ossec_config></ossec_config>\n");
  sandbox::WriteFile(quv_data_sources::kPathDB, "trail-a|:|logs/|:||:|\n");
  Settings({{"HIDS_AWS_S3_MODULE", "yes"}, {"HIDS_AWS_S3_MODULE_NAME", "trail-a"},
            {"HIDS_AWS_S3_MODULE_PROFILE", "audit"}, {"HIDS_AWS_S3_MODULE_REGIONS", "eu-west-1"},
            {"HIDS_AWS_S3_MODULE_DISCARD_ENABLED", "on"}});
  EXPECT_TRUE(Scan());
  const auto& w = config.Wodle.WodleAWSS3;
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].Disabled, "no");
  // The interval is not among the kept values: no setting names it, yet 1h is replaced by 10m, the
  // same value a newly created module gets.
  EXPECT_EQ(w[0].Interval, "10m");
  EXPECT_EQ(w[0].RemoveFromBucket, "no");
  ASSERT_EQ(w[0].Bucket.size(), 2u);
  const auto& b = w[0].Bucket[0];
  EXPECT_EQ(b.Type, "cloudtrail");
  EXPECT_EQ(b.Name, "trail-a");
  EXPECT_EQ(b.AWSProfile, "audit");
  EXPECT_EQ(b.Path, "logs/");
  EXPECT_EQ(b.IAMRoleARN, "arn:keep");  // an empty role in the list leaves it
  EXPECT_EQ(b.AccessKey, "AKIA1");
  EXPECT_EQ(b.SecretKey, "s3cr3t");
  EXPECT_EQ(b.Regions, "eu-west-1");
  // The discard rule replaces the list instead of being added to it: the former entry for "x" is
  // gone. Field and expression are defaults here, since the settings only switch the rule on.
  EXPECT_EQ(b.DiscardRegex, (std::vector<c_ossec_typedef::TConfigWodleAWSS3DiscardRegex>{
                                {"userIdentity.invokedBy", "AWS Internal"}}));
  EXPECT_EQ(w[0].Bucket[1].Name, "second");
  EXPECT_EQ(w[1].Disabled, "yes");
}

// A value ossec.conf cannot hold leaves its element as it was; the rest goes in and the
// document can still be written.
TEST_F(Wodle, RefusedSettingsLeaveTheirElements) {
  sandbox::WriteFile(kConf,
                     "<ossec_config>\n  <wodle name=\"aws-s3\">\n    <bucket type=\"cloudtrail\">\n"
                     "      <name>kept</name>\n      <regions>us-east-1</regions>\n    </bucket>\n  </wodle>\n"
                     "</ossec_config>\n");
  // Three values are unfit, each for its own reason: a "<" in a text, a line feed in the regions
  // and a quote in an attribute. The interval is valid and sits between them to show that one
  // refusal does not stop the remaining settings.
  Settings({{"HIDS_AWS_S3_MODULE", "on"}, {"HIDS_AWS_S3_MODULE_NAME", "a<b"},
            {"HIDS_AWS_S3_MODULE_REGIONS", "eu-west-1\nus-east-2"}, {"HIDS_AWS_S3_MODULE_INTERVAL", "5m"},
            {"HIDS_AWS_S3_MODULE_DISCARD_ENABLED", "yes"}, {"HIDS_AWS_S3_MODULE_DISCARD_FIELD", "a\"b"}});
  EXPECT_TRUE(Scan());
  const auto& w = config.Wodle.WodleAWSS3.at(0);
  EXPECT_EQ(w.Interval, "5m");
  EXPECT_EQ(w.Bucket.at(0).Name, "kept");
  EXPECT_EQ(w.Bucket.at(0).Regions, "us-east-1");
  // The refused field keeps the whole discard rule out, so no element with an expression but no
  // field is left behind.
  EXPECT_TRUE(w.Bucket.at(0).DiscardRegex.empty());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "0:c_ossec.scan_wodle: value not allowed in ossec.conf: wodle.aws-s3.bucket.name",
                        "0:c_ossec.scan_wodle: value not allowed in ossec.conf: wodle.aws-s3.bucket.regions",
                        "0:c_ossec.scan_wodle: value not allowed in ossec.conf: wodle.aws-s3.bucket.discard_regex.field",
                    }));
  // Had a refused value slipped into the record, the writer would reject the entire document here.
  EXPECT_TRUE(config.Render());
}

// Off means that at most one module is switched per scan. The first is already disabled and is
// passed over, the second goes from "no" to "yes", and the third, which has no disabled element,
// is not touched in the same pass.
TEST_F(Wodle, AwsS3ModuleOffDisablesTheFirstEnabledModule) {
  sandbox::WriteFile(kConf,
                     "<ossec_config>\n  <wodle name=\"aws-s3\">\n    <disabled>yes</disabled>\n  </wodle>\n"
                     "  <wodle name=\"aws-s3\">\n    <disabled>no</disabled>\n  </wodle>\n"
                     "  <wodle name=\"aws-s3\">\n  </wodle>\n</ossec_config>\n");
  sandbox::WriteFile(kWodleTemplate, "<ossec_config></ossec_config>\n");
  EXPECT_TRUE(Scan());
  std::vector<std::string> disabled;
  for (const auto& w : config.Wodle.WodleAWSS3) disabled.push_back(w.Disabled);
  EXPECT_EQ(disabled, (std::vector<std::string>{"yes", "yes", ""}));
  EXPECT_TRUE(Scan());  // the third now
  // With the one module already disabled there is nothing to switch, so no change is marked.
  sandbox::WriteFile(kConf, "<ossec_config>\n  <wodle name=\"aws-s3\">\n    <disabled>yes</disabled>\n  </wodle>\n</ossec_config>\n");
  EXPECT_FALSE(Scan());
}

// On ubuntu and debian the module ends up disabled whatever the setting says, even with "yes". On
// centos "on" enables it and "off" disables it. The mark follows the value in the file: centos
// with "on" turns "yes" into "no" and marks a change, but with "no" already there it does not.
TEST_F(Wodle, OpenScapBySettingAndDistribution) {
  sandbox::WriteFile(kWodleTemplate, "<ossec_config></ossec_config>\n");
  struct Case {
    std::string distro, module, before, after;
    bool mark;
  } cases[] = {
      {"ubuntu", "yes", "yes", "yes", false}, {"ubuntu", "yes", "no", "yes", true},
      {"ubuntu", "", "no", "yes", true},      {"centos", "off", "no", "yes", true},
      {"centos", "no", "yes", "yes", false},  {"centos", "on", "yes", "no", true},
      {"centos", "yes", "no", "no", false},   {"centos", "enabled", "no", "no", false},
      {"debian", "", "yes", "yes", false},
      // Set, but only a flip between yes and no marks a change.
      {"centos", "no", "", "yes", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distro + "/" + c.module + "/" + c.before);
    Distro(c.distro);
    Settings({{"HIDS_OPENSCAP_MODULE", c.module}});
    // An empty starting value leaves the element out of the file altogether, which is how the last
    // case gets a module without a disabled element.
    std::string disabled = c.before.empty() ? "" : "    <disabled>" + c.before + "</disabled>\n";
    // Two modules with the same content, because this switch applies to both of them, unlike the
    // aws-s3 one that stops at the first.
    sandbox::WriteFile(kConf, "<ossec_config>\n  <wodle name=\"open-scap\">\n" + disabled +
                                  "  </wodle>\n  <wodle name=\"open-scap\">\n" + disabled + "  </wodle>\n</ossec_config>\n");
    EXPECT_EQ(Scan(), c.mark);
    ASSERT_EQ(config.Wodle.WodleOscap.size(), 2u);
    EXPECT_EQ(config.Wodle.WodleOscap[0].Disabled, c.after);
    EXPECT_EQ(config.Wodle.WodleOscap[1].Disabled, c.after);
  }
}

// Each case breaks one input of the scan. For the path list, a directory is created where the file
// should be, so opening or reading it as a file fails. The scan logs one error, sets no mark and
// leaves the document as it was.
TEST_F(Wodle, FailuresEndTheScan) {
  struct Case {
    std::string name;
    std::function<void()> lay;
    std::string line;
  } cases[] = {
      {"no template", [] { std::filesystem::remove(kWodleTemplate); },
       "0:c_ossec.scan_wodle: open " + std::string(kWodleTemplate) + ": no such file or directory"},
      {"template cut off", [] { sandbox::WriteFile(kWodleTemplate, "<ossec_config><wodle name=\"syscollector\">"); },
       "0:c_ossec.scan_wodle: "},
      {"path list unreadable", [] { std::filesystem::create_directories(quv_data_sources::kPathDB); },
       "0:c_ossec.scan_wodle: "},
  };
  // Both settings call for changes to the fixture. An unchanged rendering therefore proves that
  // nothing was applied before the failure, and not merely that there was nothing to do.
  Settings({{"HIDS_SYSCOLLECTOR_MODULE", "no"}, {"HIDS_AWS_S3_MODULE", "yes"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores good inputs before the next one is broken, so that a case is not hit by the damage
    // of the previous one. The recursive removal also copes with a directory left at the list's
    // path.
    sandbox::WriteFile(kWodleTemplate, Fixture("template.ossec.wodle.xml"));
    std::filesystem::remove_all(quv_data_sources::kPathDB);
    c.lay();
    EXPECT_FALSE(Scan());
    ASSERT_EQ(errors.size(), 1u);
    // Only the start is compared, since the wording after the prefix comes from the parser or the
    // system; the first case is specific enough to give its whole message.
    EXPECT_TRUE(errors[0].starts_with(c.line)) << errors[0];
    EXPECT_EQ(Rendered(), Fixture("ossec.conf"));
  }
}

// Through the check run: the first fix run writes the modules, a second changes no file; the
// aws-s3 module still queues the restart on every run while it is on.
TEST_F(Wodle, SecondFixRunChangesNoFile) {
  Settings({{"HIDS_SYSCOLLECTOR_MODULE", "no"}, {"HIDS_OPENSCAP_MODULE", "off"}});
  EXPECT_TRUE(CheckRun());
  const std::string after = sandbox::ReadFile(kConf);
  std::string want = Fixture("ossec.conf");
  // The timeout line only serves to find the right module; the 27 characters replaced are the four
  // blanks and the disabled element, and the timeout itself stays.
  want.replace(want.find("    <disabled>no</disabled>\n    <timeout>"), 27, "    <disabled>yes</disabled>");
  want.replace(want.find("\t<disabled>no</disabled>"), 24, "\t<disabled>yes</disabled>");
  EXPECT_EQ(after, want);  // the two flipped lines, nothing else
  EXPECT_EQ(ctx->FilesChanged, std::vector<std::string>{kConf});
  // The second run finds the file already in line with the settings, so it must neither queue a
  // restart nor list or rewrite a file.
  EXPECT_FALSE(CheckRun());
  EXPECT_TRUE(ctx->FilesChanged.empty());
  EXPECT_EQ(sandbox::ReadFile(kConf), after);

  // The earlier settings stay in force, so the new module is the one difference from the state
  // just verified.
  Settings({{"HIDS_AWS_S3_MODULE", "on"}, {"HIDS_AWS_S3_MODULE_NAME", "trail-a"}});
  EXPECT_TRUE(CheckRun());
  const std::string with_aws = sandbox::ReadFile(kConf);
  EXPECT_NE(with_aws.find("<name>trail-a</name>"), std::string::npos);
  // The restart alone does not prove that a file changed, so both change lists and the bytes on
  // disk are checked separately.
  EXPECT_TRUE(CheckRun());
  EXPECT_TRUE(ctx->FilesChanged.empty());
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_EQ(sandbox::ReadFile(kConf), with_aws);
}

}  // namespace
