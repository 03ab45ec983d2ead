#include <gtest/gtest.h>

#include <string>

#include "c_ossec_section_scan_fixture.h"
#include "documents/paths.h"
#include "hids/c_ossec_syscheck.h"

using namespace c_ossec;

namespace {

const std::string kFim = documents::paths::kIntegrityChecks;

class Syscheck : public section_scan::Fixture {};

TEST_F(Syscheck, RebuiltFromTheFimDocumentThenStable) {
  Lay(section_scan::DataFile("syscheck.conf"));
  sandbox::WriteFile(kFim, section_scan::DataFile("integrity-checks.json"));
  Run(scanSyscheck, true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(errors.empty());
  // The modelled members come from the document (process_priority, which it does not set, goes);
  // the prefilter command and the unknown nodiff stay.
  EXPECT_EQ(Written(),
            "<ossec_config>\n"
            "  <!-- File integrity monitoring -->\n"
            "  <syscheck>\n"
            "    <auto_ignore>no</auto_ignore>\n"
            "    <alert_new_files>yes</alert_new_files>\n"
            "    <frequency>21600</frequency>\n"
            "    <scan_on_start>no</scan_on_start>\n"
            "    <directories realtime=\"yes\" check_all=\"no\" check_md5sum=\"no\" tags=\"config\">/etc</directories>\n"
            "    <directories report_changes=\"yes\">/usr/bin</directories>\n"
            "    <ignore>/etc/mtab</ignore>\n"
            "    <ignore type=\"sregex\">.log$|.swp$</ignore>\n"
            "    <nodiff>/etc/ssl/private.key</nodiff>\n"
            "    <prefilter_cmd>/usr/sbin/prelink -y</prefilter_cmd>\n"
            "    <skip_nfs>yes</skip_nfs>\n"
            "  </syscheck>\n"
            "</ossec_config>\n");

  WriteAndReread();
  const std::string first = sandbox::ReadFile(section_scan::kConf);
  Run(scanSyscheck, true);
  EXPECT_FALSE(mark);
  EXPECT_EQ(Written(), first);
}

// The settings decide before the document does; the mark follows the comparer, which skips
// scan_on_start, so a difference there alone is taken without a mark.
TEST_F(Syscheck, SettingsAndTheComparer) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    std::string global;  // the FIM document's global object
    std::string section;  // the syscheck section in ossec.conf
    bool mark;
    std::string written;  // the section as written
  } cases[] = {
      {"disabled by the setting", {{"OSSEC_DISABLE_SYSCHECK", "yes"}}, R"({"frequency": "600"})",
       "<syscheck><disabled>no</disabled><frequency>600</frequency></syscheck>", true,
       "<syscheck><disabled>yes</disabled></syscheck>"},
      {"the setting in capitals is not yes", {{"OSSEC_DISABLE_SYSCHECK", "YES"}}, R"({"frequency": "600"})",
       "<syscheck><auto_ignore>no</auto_ignore><alert_new_files>yes</alert_new_files><frequency>600</frequency></syscheck>",
       false, "<syscheck><auto_ignore>no</auto_ignore><alert_new_files>yes</alert_new_files><frequency>600</frequency></syscheck>"},
      {"report changes overrides the document", {{"OSSEC_REPORT_CHANGES", "yes"}},
       R"({"auto_ignore": "yes", "alert_new_files": "no", "frequency": "600"})",
       "<syscheck><auto_ignore>yes</auto_ignore><alert_new_files>no</alert_new_files><frequency>600</frequency></syscheck>",
       true, "<syscheck><auto_ignore>no</auto_ignore><alert_new_files>yes</alert_new_files><frequency>600</frequency></syscheck>"},
      {"scan_on_start alone: taken, no mark", {}, R"({"frequency": "600", "scan_on_start": "no"})",
       "<syscheck><auto_ignore>no</auto_ignore><alert_new_files>yes</alert_new_files><frequency>600</frequency>"
       "<scan_on_start>yes</scan_on_start></syscheck>",
       false,
       "<syscheck><auto_ignore>no</auto_ignore><alert_new_files>yes</alert_new_files><frequency>600</frequency>"
       "<scan_on_start>no</scan_on_start></syscheck>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quv_config::ResetQUVConfig();
    Settings(c.settings);
    sandbox::WriteFile(kFim, std::string(R"({"os": "linux", "global": )") + c.global + "}");
    Lay("<ossec_config>" + c.section + "</ossec_config>");
    Run(scanSyscheck, true);
    EXPECT_EQ(mark, c.mark);
    EXPECT_EQ(Written(), "<ossec_config>" + c.written + "</ossec_config>");
  }
}

TEST_F(Syscheck, UnreadableDocumentLeavesTheSection) {
  const std::string conf = section_scan::DataFile("syscheck.conf");
  Lay(conf);
  Run(scanSyscheck, true);
  EXPECT_FALSE(mark);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("0:c_ossec._test_Syscheck:error:open " + kFim)) << errors[0];
  EXPECT_EQ(Written(), conf);

  sandbox::WriteFile(kFim, "{\"watch\": 5}");
  Run(scanSyscheck, true);
  EXPECT_FALSE(mark);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("0:c_ossec._test_Syscheck:error:")) << errors[0];
  EXPECT_EQ(Written(), conf);
}

// A value the manager would read back as something else keeps the whole section as read (and the
// run's write going), logged with section, entry and field, never the value.
TEST_F(Syscheck, RefusedValueKeepsTheSection) {
  struct Case {
    std::string fim;
    std::string log;
  } cases[] = {
      {R"({"watch": [{"path": "/etc"}, {"path": "/srv</directories><directories>/"}]})",
       "syscheck: directories entry 1: value not allowed in ossec.conf: syscheck.directories"},
      {R"({"watch": [{"path": "/etc", "tags": "a\"b"}]})",
       "syscheck: directories entry 0: value not allowed in ossec.conf: syscheck.directories.tags"},
      {R"({"ignore": [{"path": "/tmp", "type": ""}, {"path": "x\u0000", "type": "sregex"}]})",
       "syscheck: ignore entry 1: value not allowed in ossec.conf: syscheck.ignore"},
      {R"({"watch": [{"path": "HKEY_LOCAL_MACHINE\\<x>"}]})",
       "syscheck: windows_registry entry 0: value not allowed in ossec.conf: syscheck.windows_registry"},
      {R"({"global": {"frequency": "<600>"}})", "syscheck: value not allowed in ossec.conf: syscheck.frequency"},
  };
  const std::string conf = section_scan::DataFile("syscheck.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fim);
    sandbox::WriteFile(kFim, c.fim);
    Lay(conf);
    Run(scanSyscheck, true);
    EXPECT_FALSE(mark);
    EXPECT_EQ(errors, std::vector<std::string>{"0:c_ossec._test_Syscheck:error:" + c.log});
    EXPECT_EQ(Written(), conf);
  }
}

}  // namespace
