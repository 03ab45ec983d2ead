/*
 * Tests how scanSca aligns the sca section with a template file, the host and HIDS_SCA_MODULE. The
 * template supplies values and policies, the host's distribution and major version can add a CIS
 * policy, and the setting decides enabled last. Template, host and setting have to be in place
 * before Run, as the scan takes them from shared places and not as arguments. Policies already in
 * the section stay, even those the template does not name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "c_ossec_section_scan_fixture.h"
#include "hids/c_ossec_sca.h"

using namespace c_ossec;

namespace {

class Sca : public section_scan::Fixture {
 protected:
  void SetUp() override {
    section_scan::Fixture::SetUp();
    sandbox::WriteFile(kScaTemplate, section_scan::DataFile("template.ossec.sca.xml"));
  }
  // Swaps in a new System carrying just these two values, so nothing about the real host decides
  // which CIS policy is expected.
  void Host(const std::string& distro, const std::string& major) {
    auto system = std::make_shared<sysinfo::system::System>();
    system->OS.Distro = distro;
    system->OS.VersionMajor = major;
    sysinfo::Instance().System = system;
  }
};

TEST_F(Sca, AlignedWithTheTemplateThenStable) {
  // centos 7 leads to the RHEL policy of the same major version, cis_rhel7_linux.yml, which is
  // appended after the template's policies.
  Host("centos", "7");
  Settings({{"HIDS_SCA_MODULE", "on"}});
  Lay(section_scan::DataFile("sca.conf"));
  Run(scanSca, true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(errors.empty());
  // The template's values, its missing policy and the host's CIS policy; the own policy stays.
  EXPECT_EQ(Written(),
            "<ossec_config>\n"
            "  <sca>\n"
            "    <enabled>yes</enabled>\n"
            "    <scan_on_start>yes</scan_on_start>\n"
            "    <interval>12h</interval>\n"
            "    <skip_nfs>yes</skip_nfs>\n"
            "    <!-- our own benchmark -->\n"
            "    <policies>\n"
            "      <policy>sca_web_audit.yml</policy>\n"
            "      <policy>/var/ossec/etc/own_policy.yml</policy>\n"
            "      <policy>sca_unix_audit.yml</policy>\n"
            "      <policy>cis_rhel7_linux.yml</policy>\n"
            "    </policies>\n"
            "  </sca>\n"
            "</ossec_config>\n");

  WriteAndReread();
  const std::string first = sandbox::ReadFile(section_scan::kConf);
  Run(scanSca, true);
  EXPECT_FALSE(mark);
  EXPECT_EQ(Written(), first);
}

// The setting has the last word on enabled. A template value it overrides again is no change:
// with the module off, a section that already says "no" stays unmarked.
TEST_F(Sca, EnabledBySetting) {
  struct Case {
    std::string module;
    std::string enabled_before;
    std::string enabled;
    bool mark;
  } cases[] = {
      {"on", "yes", "yes", false}, {"yes", "no", "yes", true}, {"true", "yes", "no", true},
      {"", "no", "no", false},     {"off", "no", "no", false}, {"ON", "no", "no", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + " " + c.enabled_before);
    Settings({{"HIDS_SCA_MODULE", c.module}});
    // Apart from enabled, the laid section already equals the template, so mark depends on that
    // one value.
    Lay("<ossec_config><sca><enabled>" + c.enabled_before +
        "</enabled><scan_on_start>yes</scan_on_start><interval>12h</interval><skip_nfs>yes</skip_nfs>"
        "<policies><policy>sca_unix_audit.yml</policy><policy>sca_web_audit.yml</policy></policies></sca>"
        "</ossec_config>");
    Run(scanSca, true);
    EXPECT_EQ(mark, c.mark);
    // Stops the test when there is no section, before the next line would dereference it.
    ASSERT_TRUE(config.Sca);
    EXPECT_EQ(config.Sca->Enabled, c.enabled);
  }
}

TEST_F(Sca, SectionAddedOnlyAfterTheTemplateWasRead) {
  const std::string conf = "<ossec_config>\n  <global/>\n</ossec_config>\n";
  struct Case {
    const char* what;
    std::string tmpl;  // empty: no template file
    std::string error;
  } cases[] = {
      {"missing", "", "0:c_ossec.scan_sca:error:open " + std::string(kScaTemplate)},
      {"another root", "<wodle><disabled>no</disabled></wodle>", "0:c_ossec.scan_sca:error:"},
      {"not XML", "<sca><enabled>", "0:c_ossec.scan_sca:error:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the template from SetUp or from the case before, so the first case really runs
    // without one.
    std::filesystem::remove(kScaTemplate);
    if (!c.tmpl.empty()) sandbox::WriteFile(kScaTemplate, c.tmpl);
    Lay(conf);
    Run(scanSca, true);
    EXPECT_FALSE(mark);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(c.error)) << errors[0];
    // A failed template read must leave the document without the section, not with an empty or
    // half-filled one.
    EXPECT_FALSE(config.Sca);
    EXPECT_EQ(Written(), conf);
  }

  sandbox::WriteFile(kScaTemplate, section_scan::DataFile("template.ossec.sca.xml"));
  Host("debian", "12");
  Lay(conf);
  Run(scanSca, true);
  EXPECT_TRUE(mark);
  // debian 12 brings no CIS policy, so just the template's two appear. The test never calls
  // Settings, and enabled comes out as no.
  EXPECT_EQ(Written(),
            "<ossec_config>\n"
            "  <global/>\n"
            "  <sca>\n"
            "    <enabled>no</enabled>\n"
            "    <scan_on_start>yes</scan_on_start>\n"
            "    <interval>12h</interval>\n"
            "    <skip_nfs>yes</skip_nfs>\n"
            "    <policies>\n"
            "      <policy>sca_unix_audit.yml</policy>\n"
            "      <policy>sca_web_audit.yml</policy>\n"
            "    </policies>\n"
            "  </sca>\n"
            "</ossec_config>\n");
}

}  // namespace
