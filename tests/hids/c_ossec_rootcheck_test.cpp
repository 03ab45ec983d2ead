/*
 * Tests how the rootcheck section of the configuration is brought in line with
 * HIDS_ROOTCHECK_MODULE. ExpectedDisabled turns the setting into the wanted value of disabled, and
 * scanRootcheck compares that with the section and fills in defaults on a mismatch. The scan tests
 * call Settings, then Lay, then Run, because the scan works from the setting and the document
 * already in place; mark, errors and Written then show the outcome.
 */
#include <gtest/gtest.h>

#include <string>

#include "c_ossec_section_scan_fixture.h"
#include "hids/c_ossec_rootcheck.h"

using namespace c_ossec;

namespace {

const std::string kDefaultsLog =
    "0:c_ossec.scan_rootcheck:error:section missing or 'disabled' value mismatch, added defaults";
const std::string kInvalidLog = "0:Invalid value for HIDS_ROOTCHECK_MODULE";

// The setting is inverted: yes or on wants disabled to be no. The match is exact, so YES and "off
// " with its trailing blank are invalid. An invalid value gives no together with a false flag,
// which leaves rootcheck running.
TEST(RootcheckDisabled, BySetting) {
  struct Case {
    std::string module;
    std::string disabled;
    bool valid;
  } cases[] = {
      {"yes", "no", true}, {"on", "no", true},    {"no", "yes", true},    {"off", "yes", true},
      {"", "no", false},   {"YES", "no", false},  {"true", "no", false},  {"off ", "no", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExpectedDisabled(c.module), std::make_pair(c.disabled, c.valid)) << '"' << c.module << '"';
  }
}

class Rootcheck : public section_scan::Fixture {};

// The modelled values of the old section go; what the record does not model (comments, the
// ignore entry) stays.
TEST_F(Rootcheck, MismatchTakesTheDefaultsThenStable) {
  Settings({{"HIDS_ROOTCHECK_MODULE", "on"}});
  Lay(section_scan::DataFile("rootcheck.conf"));
  // False selects report mode. The mark is still set and the document in memory still takes the
  // defaults, which is what Written shows.
  Run(scanRootcheck, false);
  EXPECT_TRUE(mark);
  EXPECT_EQ(output, "");
  EXPECT_EQ(errors, std::vector<std::string>{kDefaultsLog});
  EXPECT_EQ(Written(),
            "<ossec_config>\n"
            "  <!-- Policy monitoring -->\n"
            "  <rootcheck>\n"
            "    <disabled>no</disabled>\n"
            "\n"
            "    <!-- Frequency that rootcheck is executed - every 12 hours -->\n"
            "    <frequency>43200</frequency>\n"
            "\n"
            "    <rootkit_files>/var/ossec/etc/shared/rootkit_files.txt</rootkit_files>\n"
            "    <rootkit_trojans>/var/ossec/etc/shared/rootkit_trojans.txt</rootkit_trojans>\n"
            "    <system_audit>/var/ossec/etc/shared/system_audit_rcl.txt</system_audit>\n"
            "    <system_audit>/var/ossec/etc/shared/system_audit_ssh.txt</system_audit>\n"
            "    <system_audit>/var/ossec/etc/shared/cis_rhel_linux_rcl.txt</system_audit>\n"
            "    <ignore>/var/lib/containerd</ignore>\n"
            "    <skip_nfs>yes</skip_nfs>\n"
            "  </rootcheck>\n"
            "</ossec_config>\n");

  // Saving and rereading makes the second run start from the stored result. That run must change
  // nothing, or each scan would mark the file again.
  WriteAndReread();
  const std::string first = sandbox::ReadFile(section_scan::kConf);
  Run(scanRootcheck, true);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(Written(), first);
}

// Only disabled decides whether a section matches. The first case lacks the frequency and the file
// lists and still comes through unchanged, since its disabled already equals the no that "on" asks
// for. With "off" and no section at all, a whole one is added after the last child, with disabled
// set to yes.
TEST_F(Rootcheck, MatchingOrMissingSection) {
  struct Case {
    std::string module;
    std::string conf;
    bool mark;
    std::vector<std::string> errors;
    std::string written;
  } cases[] = {
      {"on", "<ossec_config><rootcheck><disabled>no</disabled><check_dev>yes</check_dev></rootcheck></ossec_config>",
       false, {}, "<ossec_config><rootcheck><disabled>no</disabled><check_dev>yes</check_dev></rootcheck></ossec_config>"},
      // An invalid setting keeps rootcheck on.
      {"", "<ossec_config><rootcheck><disabled>no</disabled></rootcheck></ossec_config>", false, {kInvalidLog},
       "<ossec_config><rootcheck><disabled>no</disabled></rootcheck></ossec_config>"},
      {"off", "<ossec_config>\n  <global/>\n</ossec_config>\n", true, {kDefaultsLog},
       "<ossec_config>\n"
       "  <global/>\n"
       "  <rootcheck>\n"
       "    <frequency>43200</frequency>\n"
       "    <rootkit_files>/var/ossec/etc/shared/rootkit_files.txt</rootkit_files>\n"
       "    <rootkit_trojans>/var/ossec/etc/shared/rootkit_trojans.txt</rootkit_trojans>\n"
       "    <system_audit>/var/ossec/etc/shared/system_audit_rcl.txt</system_audit>\n"
       "    <system_audit>/var/ossec/etc/shared/system_audit_ssh.txt</system_audit>\n"
       "    <system_audit>/var/ossec/etc/shared/cis_rhel_linux_rcl.txt</system_audit>\n"
       "    <disabled>yes</disabled>\n"
       "    <skip_nfs>yes</skip_nfs>\n"
       "  </rootcheck>\n"
       "</ossec_config>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module + " " + c.conf);
    Settings({{"HIDS_ROOTCHECK_MODULE", c.module}});
    Lay(c.conf);
    Run(scanRootcheck, true);
    EXPECT_EQ(mark, c.mark);
    // The invalid setting logs its own error alone: its fallback no equals the value in the
    // section, so the message about added defaults does not appear.
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(Written(), c.written);
  }
}

}  // namespace
