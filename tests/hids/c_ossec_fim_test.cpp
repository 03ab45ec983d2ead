/*
 * Checks functions that turn stored settings into sections of the product's configuration. The FIM
 * cases convert a document with fimToSyscheck, render the result to XML and compare the whole
 * text, so the order of elements and attributes counts too. The AWS S3 test changes the
 * process-wide configuration step by step and applies it to the same two objects, which shows what
 * is kept and what is rebuilt. The SCA test merges a template into live settings for several
 * distributions.
 */
#include "hids/c_ossec_fim.h"

#include <gtest/gtest.h>

#include "core/quv_config.h"
#include "core/xml_patch.h"
#include "hids/c_ossec_section_builders.h"
#include "hids/c_ossec_typedef_config.h"
#include "support/sandbox.h"

namespace {

namespace fi = documents::fileintegrity;
namespace ct = c_ossec_typedef;
using c_ossec::fimToSyscheck;

// Renders the section as it would stand in the file. A rendering error fails the test with its
// text and gives an empty string.
std::string Bytes(const ct::TConfigSyscheck& s) {
  auto text = core::xml_patch::RenderWhole("syscheck", s, ct::ConfigPatchOptions());
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : "";
}

fi::FIM Doc(std::string os, std::vector<fi::Watch> watch, std::vector<fi::Ignore> ignore = {}) {
  fi::FIM f;
  f.OS = std::move(os);
  f.Watch = std::move(watch);
  f.Ignore = std::move(ignore);
  return f;
}

fi::Watch W(std::string path) {
  fi::Watch w;
  w.Path = std::move(path);
  return w;
}

// The three fields after the document are the remaining arguments of fimToSyscheck. disable has an
// effect only when settings is true.
struct Case {
  const char* name;
  fi::FIM fim;
  bool settings;
  const char* disable;
  const char* report;
  std::string want;
};

TEST(FimToSyscheck, ExactSections) {
  // Sets both a frequency and a scan time: the frequency wins and scan_time is not written. The
  // odd capitals matter as well: "YES" does not turn auto_ignore on, and "No" does not turn
  // alert_new_files off.
  fi::FIM times = Doc("linux", {});
  times.Global.Frequency = "43200";
  times.Global.ScanTime = "2am";
  times.Global.AutoIgnore = "YES";
  times.Global.AlertNewFiles = "No";
  times.Global.ScanOnStart = "no";
  times.Global.SkipNFS = "yes";
  // Without a frequency, the scan time and day are both written, and the lower-case values take
  // effect.
  fi::FIM scan = Doc("linux", {});
  scan.Global.ScanTime = "2am";
  scan.Global.ScanDay = "sunday";
  scan.Global.AlertNewFiles = "no";
  scan.Global.AutoIgnore = "yes";

  // Mixes values that are written with values that are dropped. Left out of the result are
  // realtime "true", follow_symbolic_link "no", the limit "50MB" and the recursion level 256;
  // whodata, restrict, tags and report_changes remain.
  fi::Watch rich = W("/etc");
  rich.Realtime = "true";
  rich.WhoData = "yes";
  rich.ReportChanges = "yes";
  rich.FollowSymbolicLink = "no";
  rich.DiffSizeLimit = "50MB";
  rich.RecursionLevel = "256";
  rich.Restrict = "\\.conf$";
  rich.Tags = "cfg";
  // The counterpart with accepted values: "50mb" in lower case and level 3 are written, and the
  // single check set to "no" brings check_all="no" with it.
  fi::Watch md5 = W("/bin");
  md5.CheckMd5sum = "no";
  md5.DiffSizeLimit = "50mb";
  md5.RecursionLevel = "3";
  // Once check_all is "no", a check set to "yes" is not written.
  fi::Watch all = W("/usr");
  all.CheckAll = "no";
  all.CheckSize = "yes";

  // Registry paths are told by their prefix in either case and go to windows_registry instead of
  // directories. The arch "both" is written, "16bit" is dropped.
  fi::Watch reg = W("HKEY_LOCAL_MACHINE\\Software\\A");
  reg.Arch = "both";
  fi::Watch reg_low = W("hkey_users\\B");
  reg_low.Arch = "16bit";
  fi::Watch win = W("C:\\Windows\\System32");
  // The third member is the type. Backslashes become slashes in plain entries, but an sregex entry
  // keeps them, since there they belong to the expression.
  fi::Ignore ig_plain{"C:\\Temp", "", ""};
  fi::Ignore ig_re{"\\.log$", "", "sregex"};
  fi::Ignore ig_reg{"HKEY_LOCAL_MACHINE\\Security", "", "sregex"};
  fi::Ignore ig_reg2{"HKEY_LOCAL_MACHINE\\Sam", "", ""};

  // A disabled section holds nothing but the disabled element, whatever the document says, and
  // only a lower-case "yes" disables it. The watch entry with an empty path yields no element.
  const Case cases[] = {
      {"disabled by the settings", times, true, "yes", "yes", "<syscheck>\n    <disabled>yes</disabled>\n</syscheck>\n"},
      {"disable in capitals is no", times, true, "YES", "yes",
       "<syscheck>\n    <auto_ignore>no</auto_ignore>\n    <alert_new_files>yes</alert_new_files>\n"
       "    <frequency>43200</frequency>\n    <scan_on_start>no</scan_on_start>\n    <skip_nfs>yes</skip_nfs>\n</syscheck>\n"},
      {"without the flag the document decides", times, false, "yes", "yes",
       "<syscheck>\n    <auto_ignore>no</auto_ignore>\n    <alert_new_files>yes</alert_new_files>\n"
       "    <frequency>43200</frequency>\n    <scan_on_start>no</scan_on_start>\n    <skip_nfs>yes</skip_nfs>\n</syscheck>\n"},
      {"scan time and day", scan, false, "", "",
       "<syscheck>\n    <auto_ignore>yes</auto_ignore>\n    <alert_new_files>no</alert_new_files>\n"
       "    <scan_time>2am</scan_time>\n    <scan_day>sunday</scan_day>\n</syscheck>\n"},
      {"watch attributes", Doc("linux", {rich, W(""), md5, all}), false, "", "",
       "<syscheck>\n    <auto_ignore>no</auto_ignore>\n    <alert_new_files>yes</alert_new_files>\n"
       "    <directories whodata=\"yes\" restrict=\"\\.conf$\" tags=\"cfg\" report_changes=\"yes\">/etc</directories>\n"
       "    <directories diff_size_limit=\"50mb\" check_all=\"no\" check_md5sum=\"no\" recursion_level=\"3\">/bin</directories>\n"
       "    <directories check_all=\"no\">/usr</directories>\n</syscheck>\n"},
      {"windows paths and registry", Doc("Windows", {reg, reg_low, win}, {ig_plain, ig_re, ig_reg, ig_reg2}), false, "", "",
       "<syscheck>\n    <auto_ignore>no</auto_ignore>\n    <alert_new_files>yes</alert_new_files>\n"
       "    <directories>C:/Windows/System32</directories>\n"
       "    <ignore>C:/Temp</ignore>\n    <ignore type=\"sregex\">\\.log$</ignore>\n"
       "    <windows_registry arch=\"both\">HKEY_LOCAL_MACHINE/Software/A</windows_registry>\n"
       "    <windows_registry>hkey_users/B</windows_registry>\n"
       "    <registry_ignore type=\"sregex\">HKEY_LOCAL_MACHINE\\Security</registry_ignore>\n"
       "    <registry_ignore>HKEY_LOCAL_MACHINE/Sam</registry_ignore>\n</syscheck>\n"},
      {"backslashes stay off windows", Doc("linux", {W("/a\\b")}), false, "", "",
       "<syscheck>\n    <auto_ignore>no</auto_ignore>\n    <alert_new_files>yes</alert_new_files>\n"
       "    <directories>/a\\b</directories>\n</syscheck>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bytes(fimToSyscheck(c.fim, c.settings, c.disable, c.report)), c.want) << c.name;
  // Blanks around the path and letter case are ignored; a text that is just the start of the
  // prefix does not count.
  EXPECT_TRUE(c_ossec::IsRegistryPath("  hKeY_x "));
  EXPECT_FALSE(c_ossec::IsRegistryPath("HKE"));
}

// The configuration is shared by the whole process, so it is reset before each test to start from
// the defaults.
class SectionBuilders : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
  }
};

TEST_F(SectionBuilders, AwsS3Settings) {
  // The keys and the old discard entry are set beforehand: applying the settings must leave the
  // keys alone but clear the entry, as discarding is off by default.
  ct::TConfigWodleAWSS3 wodle;
  wodle.AccessKey = "AKIA-keep";
  ct::TConfigWodleAWSS3Bucket bucket;
  bucket.SecretKey = "secret-keep";
  bucket.DiscardRegex = {{"f", "old"}};
  c_ossec::applyAwsS3WodleSettings(wodle, bucket);
  EXPECT_EQ(wodle.Interval, "10m");
  EXPECT_EQ(wodle.RunOnStart, "yes");
  EXPECT_EQ(wodle.SkipOnError, "yes");
  EXPECT_EQ(wodle.AccessKey, "AKIA-keep");
  EXPECT_EQ(bucket.SecretKey, "secret-keep");
  EXPECT_EQ(bucket.OnlyLogsAfter, "");
  EXPECT_TRUE(bucket.DiscardRegex.empty());

  // A reference into the shared configuration, so each assignment below is seen by the next call.
  auto& values = quv_config::QUVConfig().Values;
  values["HIDS_AWS_S3_MODULE_DISCARD_ENABLED"] = "on";
  c_ossec::applyAwsS3WodleSettings(wodle, bucket);
  // Switched on without an expression of its own, the setting yields this default entry.
  EXPECT_EQ(bucket.DiscardRegex, (std::vector<ct::TConfigWodleAWSS3DiscardRegex>{{"userIdentity.invokedBy", "AWS Internal"}}));

  // The entry added by the previous call has to disappear again, so this also shows that the list
  // is rebuilt each time and not only added to.
  values["HIDS_AWS_S3_MODULE_DISCARD_ENABLED"] = "true";  // only yes and on
  values["HIDS_AWS_S3_MODULE_INTERVAL"] = "1h";
  values["HIDS_AWS_S3_MODULE_REGIONS"] = "us-east-1";
  values["HIDS_AWS_S3_MODULE_ONLY_LOGS_AFTER"] = "2024-JAN-01";
  c_ossec::applyAwsS3WodleSettings(wodle, bucket);
  EXPECT_EQ(wodle.Interval, "1h");
  EXPECT_EQ(bucket.Regions, "us-east-1");
  EXPECT_EQ(bucket.OnlyLogsAfter, "2024-JAN-01");
  EXPECT_TRUE(bucket.DiscardRegex.empty());

  values["HIDS_AWS_S3_MODULE_DISCARD_ENABLED"] = "yes";
  // An expression of blanks is not the same as a missing one: it gives no entry at all, not the
  // default.
  values["HIDS_AWS_S3_MODULE_DISCARD_REGEX"] = "   ";
  c_ossec::applyAwsS3WodleSettings(wodle, bucket);
  EXPECT_TRUE(bucket.DiscardRegex.empty());
}

// Live policies keep their order, then come the template's missing ones, then a file chosen by
// distribution and major version. From b, own and the template's a, b the result is b, own, a, so
// b is not repeated. centos 7 adds cis_rhel7_linux.yml, while redhat 10, ubuntu and "CentOS" in
// capitals add nothing.
TEST(ScaTemplate, PlayedDistributions) {
  ct::TConfigSca tmpl{"yes", "yes", "12h", "yes", {{"a.yml", "b.yml"}}};
  struct Case {
    const char* distro;
    const char* major;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"centos", "7", {"b.yml", "own.yml", "a.yml", "cis_rhel7_linux.yml"}},
      {"redhat", "6", {"b.yml", "own.yml", "a.yml", "cis_rhel6_linux.yml"}},
      {"redhat", "5", {"b.yml", "own.yml", "a.yml", "cis_rhel5_linux.yml"}},
      {"redhat", "10", {"b.yml", "own.yml", "a.yml"}},
      {"ubuntu", "7", {"b.yml", "own.yml", "a.yml"}},
      {"CentOS", "7", {"b.yml", "own.yml", "a.yml"}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, because the call changes it. Enabled "no" and the empty interval
    // are there to be replaced by the template's values.
    ct::TConfigSca live{"no", "yes", "", "yes", {{"b.yml", "own.yml"}}};
    sysinfo::system::OS os;
    os.Distro = c.distro;
    os.VersionMajor = c.major;
    bool changed = false;
    c_ossec::configScaApplyTemplate(changed, live, tmpl, &os);
    EXPECT_TRUE(changed);
    EXPECT_EQ(live.Enabled, "yes");
    EXPECT_EQ(live.Interval, "12h");
    EXPECT_EQ(live.Policies.Policy, c.want) << c.distro << c.major;
  }
  // Settings equal to the template, with no system information given, must stay as they are and
  // leave the changed flag false.
  ct::TConfigSca same = tmpl;
  bool changed = false;
  c_ossec::configScaApplyTemplate(changed, same, tmpl, nullptr);
  EXPECT_FALSE(changed);
  EXPECT_EQ(same, tmpl);
}

}  // namespace
