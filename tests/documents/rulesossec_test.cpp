// HIDS rule files: reading in the dialect's raw form, the normalised text, writing and removing,
// loading directories, and the rule map.
#include "documents/rulesossec.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "documents/paths.h"
#include "documents/test_util.h"
#include "support/sandbox.h"

namespace documents::rulesossec {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using documents::testing::Exists;
using documents::testing::ModeOf;

// Follows HIDS rule files from the raw text through the parsed data to the normalised text and the
// copies in a target directory. NewRuleFile reads one file, NewRules a directory, and
// NewRulesMapped adds lookups by rule id and by parent. Marshal turns the data back into text, and
// Write and WriteChanged put that text into the target or remove the copy. Rules are held by
// pointer, so a change made through the map shows in the file, and Marshal itself drops disabled
// rules from the data. Most tests start from two fixture files copied into a scratch directory.
std::string FixtureDir() { return sandbox::SourceDir() + "/tests/documents/fixtures/rules"; }

// Blanks count, as the text is compared byte for byte. Rule 100100 has no group, yet the sixteen
// blanks that would precede one stay as a line of their own, and a self-closing element shares its
// line with </rule>. CDATA and entities come out as they were read.
const std::string kSshdMarshalled =
    "<var name=\"BAD_WORDS\">core_dumped|failure|error|attack|bad |illegal |denied |refused |fatal</var>\n"
    "<group name=\"syslog,sshd,\">\n"
    "  <rule id=\"100100\" level=\"0\" noalert=\"1\">\n"
    "    <decoded_as>sshd</decoded_as>\n"
    "    <description>Grouping of the sshd rules.</description>\n"
    "                \n"
    "        </rule>\n"
    "  <rule id=\"100101\" level=\"5\">\n"
    "    <match>illegal user|invalid user</match>\n"
    "    <if_sid>100100</if_sid>\n"
    "    <description>sshd: Attempt to login using a non-existent user</description>\n"
    "                <group>invalid_login,authentication_failed,</group>\n"
    "    <mitre>\n"
    "      <id>T1110</id>\n"
    "    </mitre>\n"
    "  </rule>\n"
    "  <rule id=\"100102\" level=\"10\" frequency=\"6\" timeframe=\"120\" ignore=\"60\">\n"
    "    <if_matched_sid>100101</if_matched_sid>\n"
    "    <description>sshd: brute force trying to get access to the system.</description>\n"
    "                <group>authentication_failures,</group>\n"
    "          <same_source_ip/>    </rule>\n"
    "</group>\n"
    "<group name=\"web,accesslog,\">\n"
    "  <rule id=\"100200\" level=\"6\">\n"
    "    <match><![CDATA[<script>]]></match>\n"
    "    <match>&lt;iframe</match>\n"
    "    <regex>^\\S+ \\S+ \\S+ \\[[^]]+\\] \"POST\n"
    "      [^\"]* HTTP/1\\.\\d\" 200</regex>\n"
    "    <url>/wp-login.php|/administrator</url>\n"
    "    <if_sid>31100, 31108</if_sid>\n"
    "    <description>Web: \"login\" attempt &amp; more</description>\n"
    "                <options>no_email_alert</options>\n"
    "    \n"
    "          <check_diff/>    </rule>\n"
    "</group>\n";

// This text ends in an extra empty line after </group>, which the comparisons need too.
const std::string kCronMarshalled =
    "<group name=\"local,\">\n"
    "  <rule id=\"100300\" level=\"3\">\n"
    "    <program_name>cron</program_name>\n"
    "    <description>cron ran</description>\n"
    "                \n"
    "        </rule>\n"
    "  <rule id=\"100301\" level=\"0\">\n"
    "    <field name=\"user\">^root$</field>\n"
    "    <if_sid>100300</if_sid>\n"
    "    <description>cron as root</description>\n"
    "    <list field=\"srcip\" lookup=\"address_match_key\">etc/lists/bad-ips</list>\n"
    "    <info type=\"link\">https://example.invalid/kb</info>\n"
    "    \n"
    "        </rule>\n"
    "</group>\n"
    "\n";

class RulesTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    dir = sandbox::ScratchDir() + "/rules";
    target = sandbox::ScratchDir() + "/rules.d";
    sandbox::LayTree(dir, {{"0100-sshd_local.xml", sandbox::ReadFile(FixtureDir() + "/0100-sshd_local.xml")},
                           {"0200-disabled.xml", sandbox::ReadFile(FixtureDir() + "/0200-disabled.xml")}});
    // The target starts without copies, so the first write has to create them.
    sandbox::LayTree(target, {{"", ""}});
  }
  // Returns the bare name, the form in which NewRuleFile expects it next to the directory.
  std::string Lay(const std::string& name, const std::string& text) {
    sandbox::WriteFile(dir + "/" + name, text);
    return name;
  }
  // The text after << is evaluated when the expectation fails, so Err is dereferenced only when it
  // is set.
  RuleFile Load(const std::string& name) {
    auto f = NewRuleFile(dir, name);
    EXPECT_FALSE(f.Err) << f.Err->text();
    return std::move(f.Value);
  }
  std::string dir, target;
};

TEST_F(RulesTest, MarshalGivesTheNormalisedText) {
  RuleFile sshd = Load("0100-sshd_local.xml");
  EXPECT_EQ(sshd.FileName, "0100-sshd_local.xml");
  ASSERT_EQ(sshd.Data.Group.size(), 2u);
  const RulesXML_Rule& web = *sshd.Data.Group[1].Rule[0];
  EXPECT_EQ(web.IfSID, "31100, 31108");
  // Values keep their source form: &amp; is not decoded, so Marshal can put it back unchanged.
  EXPECT_EQ(web.Description, std::vector<std::string>{"Web: \"login\" attempt &amp; more"});
  // A marker value tells a self-closing element from an absent one; without it Marshal could not
  // write <check_diff/> again.
  EXPECT_EQ(web.CheckDiff, "SELFCLOSED");
  // The names are split at commas, so the trailing comma leaves an empty last name.
  EXPECT_EQ(sshd.Data.Group[0].Rule[2]->Group.Names, (std::vector<std::string>{"authentication_failures", ""}));
  auto text = sshd.Marshal();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, kSshdMarshalled);

  auto cron = Load("0200-disabled.xml").Marshal();
  ASSERT_TRUE(cron);
  EXPECT_EQ(*cron, kCronMarshalled);

  // The written text reads back to the same text.
  Lay("again.xml", *text);
  auto again = Load("again.xml").Marshal();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, kSshdMarshalled);
}

TEST_F(RulesTest, SmallFormsOfTheDialect) {
  struct Case {
    std::string file;
    std::string want;
  };
  // The s suffix on the first text keeps its full length; as a plain C string it would end at the
  // first NUL byte and the case would test a fragment.
  const std::vector<Case> cases = {
      // Self-closing without the blank, NUL bytes dropped, a CDATA description kept whole.
      {"<group name=\"a\">\n<rule id=\"1\">\n<description><![CDATA[x & <y>]]></description>"
       "<same_\0id/>\n</rule>\n</group>\0\n"s,
       "<group name=\"a\">\n  <rule id=\"1\">\n    <description><![CDATA[x & <y>]]></description>\n"
       "                \n          <same_id/>    </rule>\n</group>\n"},
      // A rule-level group text without a trailing comma gets one; an apostrophe stays.
      {"<group name=\"a\"><rule id=\"2\"><group>x</group><description>it's</description></rule></group>",
       "<group name=\"a\">\n  <rule id=\"2\">\n    <description>it's</description>\n"
       "                <group>x,</group>\n        </rule>\n</group>\n"},
      // Nothing but comments and unknown elements: blank text.
      {"<!-- nothing --><other/>", ""},
  };
  for (const Case& c : cases) {
    Lay("case.xml", c.file);
    auto text = Load("case.xml").Marshal();
    ASSERT_TRUE(text) << c.file;
    EXPECT_EQ(*text, c.want) << c.file;
  }
}

TEST_F(RulesTest, DisabledRulesAndEmptyFiles) {
  RuleFile cron = Load("0200-disabled.xml");
  // Held before Marshal runs, because Marshal removes disabled rules from the data and the indexes
  // then shift.
  auto kept = cron.Data.Group[0].Rule[0];
  cron.Data.Group[0].Rule[1]->IsDisabled = true;
  auto text = cron.Marshal();
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, Not(HasSubstr("100301")));
  ASSERT_EQ(cron.Data.Group[0].Rule.size(), 1u);
  // The remaining rule is the same record, not a rebuilt one.
  EXPECT_EQ(cron.Data.Group[0].Rule[0], kept);

  // Every rule off: blank text, and Write removes the copy instead of writing an empty file.
  kept->IsDisabled = true;
  text = cron.Marshal();
  ASSERT_TRUE(text);
  // Two newlines are left, so Write has to go by blank text rather than by zero length when it
  // decides to remove the copy.
  EXPECT_EQ(*text, "\n\n");
  sandbox::WriteFile(target + "/0200-disabled.xml", "old");
  ASSERT_TRUE(cron.Write(target));
  EXPECT_FALSE(Exists(target + "/0200-disabled.xml"));
  // Removing a copy that is already gone counts as success.
  ASSERT_TRUE(cron.Write(target));

  RuleFile sshd = Load("0100-sshd_local.xml");
  ASSERT_TRUE(sshd.Write(target));
  EXPECT_EQ(sandbox::ReadFile(target + "/0100-sshd_local.xml"), kSshdMarshalled);
  EXPECT_EQ(ModeOf(target + "/0100-sshd_local.xml"), 0644u);
}

TEST_F(RulesTest, ValuesTheDialectCannotHoldFailTheMarshal) {
  struct Case {
    std::function<void(RulesXML&)> change;
    std::string error;  // empty: marshals
  };
  // Values go into the text raw, so one that would change the structure has to fail: "</match>"
  // would end its element early, and the quote in level would add a noalert attribute. The error
  // names the file, then the rule, group or var, then the element and attribute or child.
  const std::vector<Case> cases = {
      {[](RulesXML& d) { d.Group[0].Rule[1]->Match[0].Value = "a</match>b"; },
       "0100-sshd_local.xml: rule 100101: value not allowed in <rule>.match"},
      {[](RulesXML& d) { d.Group[1].Rule[0]->Level = "6\" noalert=\"1"; },
       "0100-sshd_local.xml: rule 100200: value not allowed in <rule>.level"},
      {[](RulesXML& d) { d.Group[1].Rule[0]->Frequency = "6\n"; },
       "0100-sshd_local.xml: rule 100200: value not allowed in <rule>.frequency"},
      {[](RulesXML& d) { d.Group[0].Rule[0]->Description[0] = "a < b"; },
       "0100-sshd_local.xml: rule 100100: value not allowed in <rule>.description"},
      {[](RulesXML& d) { d.Group[0].Rule[0]->Hostname = std::string("web\0", 4); },
       "0100-sshd_local.xml: rule 100100: value not allowed in <rule>.hostname"},
      {[](RulesXML& d) { d.Group[0].Rule[0]->Info.Type = "a\x01" "b"; },
       "0100-sshd_local.xml: rule 100100: value not allowed in <info>.type"},
      {[](RulesXML& d) { d.Group[0].Name = "<x>"; },
       "0100-sshd_local.xml: group <x>: value not allowed in <group>.name"},
      {[](RulesXML& d) { d.Var[0].Value = "]]><x"; },
       "0100-sshd_local.xml: var BAD_WORDS: value not allowed in <var>.value"},
      // Line breaks inside text, markup that reads back as it stands, entities: all fine.
      {[](RulesXML& d) {
         // A line break, a bare "&", a CDATA block and an entity are all accepted in element text.
         d.Group[0].Rule[0]->Description[0] = "two\nlines & <![CDATA[<b>]]> &lt;";
         // The "<" passes here because CDATA wraps it; the bare one in "a < b" above fails.
         d.Group[0].Rule[0]->Field.push_back({"user", "", "", "<![CDATA[x<y]]>"});
       },
       ""},
  };
  for (const Case& c : cases) {
    // Loaded afresh for each case, since the change alters the data and would spill into the next
    // one.
    RuleFile f = Load("0100-sshd_local.xml");
    c.change(f.Data);
    auto text = f.Marshal();
    if (c.error.empty()) {
      EXPECT_TRUE(text) << text.error().text();
      continue;
    }
    // The marshalled text is printed when the assertion fails, which is when it exists.
    ASSERT_FALSE(text) << c.error << " marshalled:\n" << *text;
    EXPECT_EQ(text.error().text(), c.error);
  }

  RuleFile quoted = Load("0100-sshd_local.xml");
  quoted.Data.Group[1].Rule[0]->Level = "6\"";
  sandbox::WriteFile(target + "/0100-sshd_local.xml", "old");
  // The text is produced before the target is touched, so a value that can't be written leaves the
  // old copy in place.
  EXPECT_FALSE(quoted.Write(target));
  EXPECT_EQ(sandbox::ReadFile(target + "/0100-sshd_local.xml"), "old");
}

TEST_F(RulesTest, OverLongLineFailsAndLeavesTheFile) {
  RuleFile sshd = Load("0100-sshd_local.xml");
  // One line of 70000 characters is over the limit for a line.
  sshd.Data.Group[0].Rule[0]->Description[0] = std::string(70000, 'x');
  sandbox::WriteFile(target + "/0100-sshd_local.xml", "old");
  EXPECT_FALSE(sshd.Write(target));
  EXPECT_EQ(sandbox::ReadFile(target + "/0100-sshd_local.xml"), "old");
  // Long lines of a multi-line value are lines of their own for the limit.
  sshd.Data.Group[0].Rule[0]->Description[0] = std::string(40000, 'x') + "\n" + std::string(40000, 'y');
  // Together the two lines hold 80000 characters, more than the text refused above, yet each is
  // short enough by itself.
  EXPECT_TRUE(sshd.Marshal());
}

TEST_F(RulesTest, ReadErrors) {
  // The log prints local time. With the zone set to UTC, and tzset making the C library take it
  // up, 08:09:10Z appears in the log as 08:09:10.
  setenv("TZ", "UTC", 1);
  tzset();
  core::FixedClock clock(*core::ParseRFC3339("2024-06-01T08:09:10Z"));
  auto missing = NewRuleFile(dir, "none.xml");
  EXPECT_TRUE(missing.Err);
  // The name is filled in even when reading fails, so the caller can still tell which file it was.
  EXPECT_EQ(missing.Value.FileName, "none.xml");
  // This path leads to a file that exists, so the error comes from the slash in the name and not
  // from a missing file.
  auto slash = NewRuleFile(dir, "../rules/0200-disabled.xml");
  EXPECT_TRUE(slash.Err);
  EXPECT_TRUE(slash.Value.Data.Group.empty());

  // The rule element is never closed here, while in the next file the markup is well formed and
  // the noalert value is what fails.
  Lay("0150-broken.xml", "<group name=\"x\"><rule id=\"1\"></group>");
  Lay("0160-noalert.xml", "<group name=\"x\"><rule id=\"1\" noalert=\"yes\"></rule></group>");
  auto broken = NewRuleFile(dir, "0150-broken.xml");
  ASSERT_TRUE(broken.Err);
  EXPECT_THAT(broken.Err->text(), HasSubstr(dir + "/0150-broken.xml: "));
  EXPECT_TRUE(broken.Value.Data.Group.empty());
  EXPECT_TRUE(NewRuleFile(dir, "0160-noalert.xml").Err);
  const std::string log = sandbox::ReadFile(paths::kDaemonLog);
  EXPECT_THAT(log, ::testing::StartsWith("[2024-06-01 08:09:10] rules_parse_error path=" + dir +
                                         "/0150-broken.xml error="));
  // Four reads failed so far, but the missing file and the refused name leave no line; the two
  // parse errors do. The log is read before NewRules meets the broken file again.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

  // A directory stops at the first broken file; the rule map then holds nothing.
  auto rules = NewRules(dir);
  ASSERT_TRUE(rules.Err);
  // Files load in name order: 0100 is kept, 0150 fails, and 0200 is not reached.
  ASSERT_EQ(rules.Value.Files.size(), 1u);
  EXPECT_EQ(rules.Value.Files[0]->FileName, "0100-sshd_local.xml");
  auto mapped = NewRulesMapped(dir);
  EXPECT_TRUE(mapped.Err);
  // Unlike NewRules, the mapped form hands back no partial result.
  EXPECT_TRUE(mapped.Value.Rules.Files.empty());
  EXPECT_TRUE(mapped.Value.Mapped.empty());
}

TEST_F(RulesTest, RuleMap) {
  // Rule 1 names two parents in if_matched_sid, and 100101 repeats an id from the sshd file to see
  // which record wins.
  Lay("0300-deps.xml",
      "<group name=\"d\"><rule id=\"1\"><if_matched_sid>100100,100101</if_matched_sid></rule>"
      "<rule id=\"100101\" level=\"9\"><if_sid>100100</if_sid></rule></group>");
  // A directory ending in .xml and a file with another ending must both be passed over, which
  // leaves three files.
  sandbox::LayTree(dir, {{"sub.xml/", ""}, {"notes.txt", "x"}});
  auto mapped = NewRulesMapped(dir);
  ASSERT_FALSE(mapped.Err) << mapped.Err->text();
  RulesMapped& m = mapped.Value;
  ASSERT_EQ(m.Rules.Files.size(), 3u);
  // A later rule of the same id takes the entry.
  EXPECT_EQ(m.Mapped.at("100101")->Level, "9");
  // Four ids come from the sshd file and two from the cron file; the last file adds just "1", as
  // its 100101 replaces an entry.
  EXPECT_EQ(m.Mapped.size(), 7u);
  // Two records with the id 100101 name this parent, but the id is listed once.
  EXPECT_THAT(m.DepParent.at("100100"), ElementsAre("100101"));
  // An if_sid list is split at commas and trimmed: "31100, 31108" gives two keys.
  EXPECT_THAT(m.DepParent.at("31100"), ElementsAre("100200"));
  EXPECT_THAT(m.DepParent.at("31108"), ElementsAre("100200"));
  // An if_matched_sid is not split, so the whole text is one key.
  EXPECT_THAT(m.DepParent.at("100100,100101"), ElementsAre("1"));
  EXPECT_TRUE(m.DepParent.at("100300").size() == 1 && m.DepParent.contains("100100"));
  // A path that matches no loaded file is ignored.
  EXPECT_THAT(m.RuleIdsByPaths({"0200-disabled.xml", "absent.xml"}), ElementsAre("100300", "100301"));

  // The map's records are the files' records, also after Marshal shortens a list.
  m.Mapped.at("100300")->IsDisabled = true;
  auto rule = m.Mapped.at("100301");
  ASSERT_TRUE(m.Rules.Files[1]->Marshal());
  // Marshal has dropped 100300, so 100301 moves from index 1 to index 0 and is still the record
  // the map points to.
  EXPECT_EQ(m.Rules.Files[1]->Data.Group[0].Rule[0], rule);

  const std::string extra = sandbox::ScratchDir() + "/extra";
  // Of these four entries one is merged: 0200 has the name of a file already loaded, 0600 does not
  // parse, and 0700 is a directory.
  sandbox::LayTree(extra, {{"0200-disabled.xml", "<group name=\"other\"/>"},
                           {"0500-new.xml", "<group name=\"n\"><rule id=\"5\"/></group>"},
                           {"0600-broken.xml", "<group>"},
                           {"0700-dir.xml/", ""}});
  m.MergeExtra(extra);
  ASSERT_EQ(m.Rules.Files.size(), 4u);
  EXPECT_EQ(m.Rules.Files[3]->FileName, "0500-new.xml");
  // Merging extends the file list but not the map, so BuildMap has to run before the new rules can
  // be found by id.
  EXPECT_FALSE(m.Mapped.contains("5"));
  m.BuildMap();
  EXPECT_TRUE(m.Mapped.contains("5"));
  // A second merge adds nothing, because 0500-new.xml is now a known name.
  m.MergeExtra(extra);
  EXPECT_EQ(m.Rules.Files.size(), 4u);
}

TEST_F(RulesTest, WriteChanged) {
  auto rules = NewRules(dir);
  ASSERT_FALSE(rules.Err);
  Rules& r = rules.Value;
  // Both copies missing: both written.
  auto first = r.WriteChanged(target);
  ASSERT_TRUE(first);
  // True means that something in the target changed.
  EXPECT_TRUE(*first);
  EXPECT_EQ(sandbox::ReadFile(target + "/0200-disabled.xml"), kCronMarshalled);
  // Present and unchanged: nothing written.
  sandbox::WriteFile(target + "/0100-sshd_local.xml", "kept");
  // The decision rests on the copy being present and on the Changed flag; contents are not
  // compared, so the differing "kept" text stays.
  auto second = r.WriteChanged(target);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  EXPECT_EQ(sandbox::ReadFile(target + "/0100-sshd_local.xml"), "kept");

  // Marked empty: its copy goes, and that counts; with the copy gone, nothing happens.
  r.Files[1]->IsEmpty = true;
  r.Files[1]->Changed = true;
  auto removed = r.WriteChanged(target);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(Exists(target + "/0200-disabled.xml"));
  auto again = r.WriteChanged(target);
  ASSERT_TRUE(again);
  // The file is still marked empty, but with no copy to remove the result is false.
  EXPECT_FALSE(*again);
  EXPECT_FALSE(Exists(target + "/0200-disabled.xml"));

  // Changed with every rule off but not marked empty, copy already gone: no change to report.
  r.Files[1]->IsEmpty = false;
  // Rules are switched off one by one while IsEmpty stays false, so the blank result has to be
  // noticed from the marshalled text.
  for (auto& rule : r.Files[1]->Data.Group[0].Rule) rule->IsDisabled = true;
  auto blank = r.WriteChanged(target);
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);
  EXPECT_FALSE(Exists(target + "/0200-disabled.xml"));

  // A name with a slash would leave the target directory: refused, on every way out.
  r.Files[0]->FileName = "../escape.xml";
  EXPECT_FALSE(r.Files[0]->Write(target));
  EXPECT_FALSE(r.WriteChanged(target));
  // From the target directory, "../escape.xml" would land here in the scratch directory.
  EXPECT_FALSE(Exists(sandbox::ScratchDir() + "/escape.xml"));
  // The name is restored so that the next failure comes from the value and not from the name.
  r.Files[0]->FileName = "0100-sshd_local.xml";

  // A write that fails ends the run with its error.
  r.Files[0]->Changed = true;
  // A lone quote can't stand in an attribute, so Marshal fails and WriteChanged passes the error
  // on.
  r.Files[0]->Data.Group[0].Rule[0]->Level = "\"";
  EXPECT_FALSE(r.WriteChanged(target));
}

}  // namespace
}  // namespace documents::rulesossec
