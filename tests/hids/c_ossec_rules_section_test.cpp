/*
 * Checks that scanRulesSection completes the rules section with the product's directories and
 * lists, and that it creates the exec hash blacklist file when that is missing. The two jobs
 * report differently: a changed section sets mark, while creating the file does not. The tests run
 * the scan on a document and compare the section, the debug lines and the file on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "c_ossec_section_scan_fixture.h"
#include "hids/c_ossec_rules_section.h"

using namespace c_ossec;

namespace {

const std::string kThreatLog = "4:c_ossec:_test_ThreatIntel - changes made";

// Builds the expected lines of the appended threat lists. threat3 is skipped because the laid
// document already has it higher up, so Lists(1) gives 11 lines: 1, 2 and 4 to 12.
std::string Lists(int from_threat) {
  std::string out;
  for (int i = from_threat; i <= 12; ++i) {
    if (i == 3) continue;
    out += "    <list>etc/lists/threat/threat" + std::to_string(i) + "</list>\n";
  }
  return out;
}

TEST(RulesSectionLists, OrderAndPlaceholder) {
  const auto& lists = RulesSectionLists();
  ASSERT_EQ(lists.size(), 17u);
  // Threat list n sits at index 4 + n, so threat1 is at 5 and threat12 at 16; with the five lists
  // before them that makes 17.
  EXPECT_EQ(lists[4], "etc/lists/runtime-exec-hash-blacklist");
  EXPECT_EQ(lists[5], "etc/lists/threat/threat1");
  EXPECT_EQ(lists[16], "etc/lists/threat/threat12");
  const std::string placeholder = kExecHashBlacklistText;
  // 64 zeros plus the 17 characters of the suffix, newline included, make 81.
  EXPECT_EQ(placeholder.size(), 81u);
  EXPECT_EQ(placeholder, std::string(64, '0') + ":lab-placeholder\n");
}

class RulesSection : public section_scan::Fixture {};

TEST_F(RulesSection, DirectoriesListsAndPlaceholderThenStable) {
  Lay(section_scan::DataFile("rules.conf"));
  Run(scanRulesSection, true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(errors.empty());
  // One line per threat list appended (threat3 was there).
  EXPECT_EQ(debug, std::vector<std::string>(11, kThreatLog));
  // Lists already present keep their place, and the missing ones are appended after them. Four of
  // the 15 additions are not threat lists and log nothing, hence the 11 debug lines.
  EXPECT_EQ(Written(),
            "<ossec_config>\n"
            "  <rules>\n"
            "    <!-- the product's own rules -->\n"
            "    <decoder_dir pattern=\".xml$\">etc/decoders.d</decoder_dir>\n"
            "    <rule_dir pattern=\".xml$\">etc/rules.d</rule_dir>\n"
            "    <rule_exclude>0215-policy_rules.xml</rule_exclude>\n"
            "    <list>etc/lists/audit-keys</list>\n"
            "    <list>etc/lists/threat/threat3</list>\n"
            "    <list>etc/lists/local</list>\n"
            "    <list>etc/lists/amazon/aws-eventnames</list>\n"
            "    <list>etc/lists/security-eventchannel</list>\n"
            "    <list>etc/lists/fim-maintenance</list>\n"
            "    <list>etc/lists/runtime-exec-hash-blacklist</list>\n" +
                Lists(1) +
                "  </rules>\n"
                "</ossec_config>\n");
  EXPECT_EQ(sandbox::ReadFile(kExecHashBlacklist), kExecHashBlacklistText);
  EXPECT_EQ(sandbox::StatOf(kExecHashBlacklist).mode, 0640u);
  EXPECT_TRUE(restart_side_files.empty());

  WriteAndReread();
  const std::string first = sandbox::ReadFile(section_scan::kConf);
  Run(scanRulesSection, true);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(debug.empty());
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_EQ(Written(), first);
}

// The placeholder is made whenever it surely does not exist, in report mode too, and never marks;
// any other file there, or a path that cannot be looked up, is left alone.
TEST_F(RulesSection, PlaceholderOnlyWhenMissing) {
  Lay(section_scan::DataFile("rules.conf"));
  Run(scanRulesSection, true);
  // The section is completed and reread first, so the unset mark below speaks for the placeholder
  // alone.
  WriteAndReread();
  std::filesystem::remove(kExecHashBlacklist);
  Run(scanRulesSection, false);
  EXPECT_FALSE(mark);
  EXPECT_EQ(sandbox::ReadFile(kExecHashBlacklist), kExecHashBlacklistText);

  sandbox::WriteFile(kExecHashBlacklist, "abc:own\n", 0600);
  Run(scanRulesSection, true);
  EXPECT_EQ(sandbox::ReadFile(kExecHashBlacklist), "abc:own\n");
  EXPECT_EQ(sandbox::StatOf(kExecHashBlacklist).mode, 0600u);

  std::filesystem::remove_all("/var/ossec/etc/lists");
  // With a plain file in place of the directory, the lookup fails with "not a directory" and not
  // with "no such file". That does not prove the placeholder absent, so nothing is created.
  sandbox::WriteFile("/var/ossec/etc/lists", "not a directory");
  Run(scanRulesSection, true);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/lists"), "not a directory");
}

TEST_F(RulesSection, EmptyDocumentGetsTheWholeSection) {
  config = {};
  Run(scanRulesSection, true);
  EXPECT_TRUE(mark);
  // threat3 is missing here too, so all 12 threat lists are appended and logged.
  EXPECT_EQ(debug.size(), 12u);
  EXPECT_EQ(config.Rules.List, RulesSectionLists());
  EXPECT_EQ(config.Rules.DecoderDir.Value, "etc/decoders.d");
  EXPECT_EQ(config.Rules.RuleDir.Pattern, ".xml$");
}

}  // namespace
