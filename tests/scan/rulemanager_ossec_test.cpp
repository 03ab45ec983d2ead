// The HIDS rule installer: the copy table, stale files, shared group directories, the merge with
// the user's overrides and decoder switches, the log test and the exact restore.
#include "scan/rulemanager_ossec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "rulemanager_fixture.h"
#include "scan/hxlib.h"
#include "support/hids_kit.h"
#include "support/stand_in.h"

namespace rulemanager::ossec {
namespace {

using testing::Exists;
using testing::ModeOf;

constexpr const char* kFeed = "/var/quv/data/rules/ossec";
constexpr const char* kLogtest = "/var/ossec/bin/ossec-logtest";

// The three rules form a chain through if_sid: 100102 hangs on 100101, which hangs on 100100.
// Switching off 100101 must therefore take 100102 with it and leave 100100 in place.
constexpr const char* kRules =
    "<group name=\"zib,\">\n"
    "  <rule id=\"100100\" level=\"5\">\n"
    "    <match>alpha</match>\n"
    "    <description>Alpha</description>\n"
    "  </rule>\n"
    "  <rule id=\"100101\" level=\"7\">\n"
    "    <if_sid>100100</if_sid>\n"
    "    <match>beta</match>\n"
    "    <description>Beta</description>\n"
    "  </rule>\n"
    "  <rule id=\"100102\" level=\"3\">\n"
    "    <if_sid>100101</if_sid>\n"
    "    <description>Gamma</description>\n"
    "  </rule>\n"
    "</group>\n";

// Content for live files that the feed does not ship. Its rule also hangs on 100101, so it shows
// whether a switched-off parent reaches into such files.
constexpr const char* kOtherRules =
    "<group name=\"other,\">\n"
    "  <rule id=\"100200\" level=\"4\">\n"
    "    <if_sid>100101</if_sid>\n"
    "    <description>Delta</description>\n"
    "  </rule>\n"
    "</group>\n";

// The single rule here hangs on 100101, so nothing is left of the file once that rule is off.
constexpr const char* kDependants =
    "<group name=\"dependants,\">\n"
    "  <rule id=\"100400\" level=\"4\">\n"
    "    <if_sid>100101</if_sid>\n"
    "    <description>Epsilon</description>\n"
    "  </rule>\n"
    "</group>\n";

// Every entry below the root: kind, bits, owner, group and content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code form does not throw: a root that is missing or unreadable gives an empty map,
  // and an error during the walk ends it with what was collected so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    // lstat describes a link itself, so a file swapped for a link to identical content still
    // changes the snapshot.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The mode keeps its file type bits and is printed in decimal: a root-owned regular file with
    // bits 0644 has mode 0100644 and starts with "33188 0:0". Times are left out, so rewriting a
    // file with equal content does not count as a change.
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                    std::to_string(st.st_gid);
    if (S_ISREG(st.st_mode)) v += " " + sandbox::ReadFile(path);
    out[path] = v;
  }
  return out;
}

class OssecTest : public testing::InstallerTest {
 protected:
  // Also called by hand from the failure test after the overlay is reset, so everything a test
  // relies on has to be laid here again from nothing.
  void SetUp() override {
    InstallerTest::SetUp();
    hids_ = std::make_unique<sandbox::HidsKit>();
    logtest_ = std::make_unique<sandbox::RecordingStandIn>(kLogtest);
    sandbox::LayTree(kFeed, {{"etc/0100-xog_decoders.xml", "<decoder name=\"zibd\"></decoder>\n"},
                             {"etc/alert.template", "template\n"},
                             {"etc/local_decoder.xml", "not ours\n"},
                             {"templates/t1.tpl", "t1\n"},
                             {"ar/block.sh", "#!/bin/sh\n"},
                             {"shared/agent.conf", "<agent_config/>\n"},
                             {"shared/.hidden", "x\n"},
                             {"lib/helper.py", "pass\n"},
                             {"rules/0100_xog_rules.xml", kRules},
                             {"rules/0200_xog_dependants.xml", kDependants},
                             {"threatfeed/threat-ips", "1.2.3.4\n"}});
    ::chmod((std::string(kFeed) + "/ar/block.sh").c_str(), 0775);
    ::chmod((std::string(kFeed) + "/lib/helper.py").c_str(), 0666);
    // The live side mixes files to replace (0100-xog_decoders.xml), files to remove as stale
    // (0050-xog_old.xml, threat-old) and local files to keep (local.xml, mine). Two shared groups
    // check that agent.conf reaches both.
    sandbox::LayTree("/var/ossec/etc", {{"decoders.d/0050-xog_old.xml", "old\n"},
                                        {"decoders.d/0100-xog_decoders.xml", "previous\n"},
                                        {"decoders.d/local.xml", "local\n"},
                                        {"rules.d/0090_xog_gone.xml", kOtherRules},
                                        {"rules.d/99_wu_custom_user_rules.xml", kOtherRules},
                                        {"lists/threat/threat-old", "old\n"},
                                        {"lists/threat/mine", "mine\n"},
                                        {"shared/default/", ""},
                                        {"shared/web/", ""}});
    // Live rule files as an installation leaves them: group ossec.
    for (const char* f : {"0090_xog_gone.xml", "99_wu_custom_user_rules.xml"}) {
      ::chown((std::string("/var/ossec/etc/rules.d/") + f).c_str(), 0, hids_->gid());
    }
    sandbox::LayTree("", {{"/var/ossec/active-response/bin/", ""}, {"/var/quv/lib/", ""},
                          {"/var/quv/data/templates/", ""}});
    // The default override switches 100101 off globally. Tests that need other overrides write
    // over this file or delete it.
    sandbox::WriteFile("/var/quv/etc/rules.json", R"({"waf_hids":[
      {"setting_type":"G","rule_type":"hids","rule_id":"100101","disable":"yes"}]})");
  }
  std::unique_ptr<sandbox::HidsKit> hids_;
  std::unique_ptr<sandbox::RecordingStandIn> logtest_;
};

TEST_F(OssecTest, FirstAndSecondInstallation) {
  // A link at a target is replaced, never written through.
  sandbox::WriteFile("/var/lib/outside", "outside\n");
  ::unlink("/var/ossec/etc/decoders.d/0100-xog_decoders.xml");
  ::symlink("/var/lib/outside", "/var/ossec/etc/decoders.d/0100-xog_decoders.xml");
  // A script the HIDS user owns in the feed is installed as root's.
  ::chown((std::string(kFeed) + "/ar/block.sh").c_str(), hids_->uid(), hids_->gid());
  auto r = Apply(*ctx_);
  ASSERT_TRUE(r.has_value()) << r.error().text() << ::testing::PrintToString(Logged());
  EXPECT_TRUE(*r);
  EXPECT_TRUE(Logged().empty()) << ::testing::PrintToString(Logged());
  // The count is asserted first because the next check indexes the recorded calls.
  ASSERT_EQ(logtest_->Calls().size(), 1u);
  EXPECT_EQ(logtest_->Calls()[0].argv, (std::vector<std::string>{kLogtest, "-t"}));

  const std::string dec = "/var/ossec/etc/decoders.d/";
  EXPECT_EQ(sandbox::ReadFile(dec + "0100-xog_decoders.xml"), "<decoder name=\"zibd\"></decoder>\n");
  // Reading the target follows links, so the check above would also pass if the installer had
  // written through the link. The unchanged outside file rules that out.
  EXPECT_EQ(sandbox::ReadFile("/var/lib/outside"), "outside\n");
  EXPECT_FALSE(Exists(dec + "0050-xog_old.xml"));      // stale
  EXPECT_EQ(sandbox::ReadFile(dec + "local.xml"), "local\n");  // not the feed's pattern
  EXPECT_FALSE(Exists(dec + "local_decoder.xml"));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/templates/t1.tpl"), "t1\n");
  // This one comes from the feed's etc directory, while t1.tpl comes from templates: two sources
  // share one target directory.
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/templates/alert.template"), "template\n");
  // Programs root runs: owner root, no group or world write.
  struct stat st {};
  ASSERT_EQ(::stat("/var/ossec/active-response/bin/block.sh", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, hids_->gid());
  // 0775 in the feed loses its group write bit and becomes 0755; helper.py goes from 0666 to 0644
  // in the same way. The mask keeps the set-id and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ModeOf("/var/quv/lib/helper.py"), 0644u);
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/lists/threat/threat-ips"), "1.2.3.4\n");
  EXPECT_FALSE(Exists("/var/ossec/etc/lists/threat/threat-old"));
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/lists/threat/mine"), "mine\n");
  for (const char* group : {"default", "web"}) {
    const std::string dir = std::string("/var/ossec/etc/shared/") + group;
    // Shared files differ from the scripts above: the HIDS user owns them, and the group may write
    // to both the directory and the file.
    EXPECT_EQ(ModeOf(dir), 0770u);
    EXPECT_EQ(ModeOf(dir + "/agent.conf"), 0660u);
    ASSERT_EQ(::stat((dir + "/agent.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, hids_->uid());
    EXPECT_EQ(st.st_gid, hids_->gid());
    EXPECT_FALSE(Exists(dir + "/.hidden"));
  }

  // The merge: 100101 switched off, 100102 and the live 100200 depend on it.
  const std::string live = sandbox::ReadFile("/var/ossec/etc/rules.d/0100_xog_rules.xml");
  EXPECT_NE(live.find("100100"), std::string::npos);
  // Rule 100102 names 100101 in its if_sid, so this text search also fails if the dependent rule
  // or its reference is left behind.
  EXPECT_EQ(live.find("100101"), std::string::npos);
  EXPECT_EQ(live.find("100102"), std::string::npos);
  ASSERT_EQ(::stat("/var/ossec/etc/rules.d/0100_xog_rules.xml", &st), 0);
  EXPECT_EQ(st.st_gid, hids_->gid());
  // Every rule of the file depends on the switched-off one: the file leaves the live rules.
  EXPECT_FALSE(Exists("/var/ossec/etc/rules.d/0200_xog_dependants.xml"));
  // Live files the feed no longer ships, outside the stale pattern, stay as they were.
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/rules.d/0090_xog_gone.xml"), kOtherRules);
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/rules.d/99_wu_custom_user_rules.xml"), kOtherRules);
  // Maps a switched-off id to the id that caused it; the rule the user named maps to itself.
  // 100200 is not expected here, although its live files name 100101 as parent.
  EXPECT_EQ(DisabledBy(), (std::map<std::string, std::string>{
                              {"100101", "100101"}, {"100102", "100101"}, {"100400", "100101"}}));
  // The backup holds the live files as they were before.
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/backup/ossec/decoders.d/0050-xog_old.xml"), "old\n");
  EXPECT_EQ(ModeOf("/var/quv/data/backup/ossec/rules.d"), 0700u);

  // Covers the whole etc tree, not just the decoders. A second run over the same feed must leave
  // content, owners and modes as they are, yet it still calls the log tester again.
  const auto decoders = Snapshot("/var/ossec/etc");
  NewRun();
  r = Apply(*ctx_);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(Snapshot("/var/ossec/etc"), decoders);
  EXPECT_EQ(logtest_->Calls().size(), 2u);
}

// Each case breaks one step and then expects the decoder and rule directories to equal their state
// before Apply, including stale files that a successful run would have removed.
TEST_F(OssecTest, FailuresRestoreTheLiveRulesExactly) {
  struct Case {
    const char* name;
    std::function<void(sandbox::RecordingStandIn&)> arrange;
    // Empty means that some error is required but its text is not compared; an empty logged list
    // likewise skips the log check.
    std::string error;
    std::vector<std::string> logged;
  } cases[] = {
      {"log test fails",
       [](sandbox::RecordingStandIn& t) { t.Answer({.stderr_text = "bad rule 100100", .exit = 1}); },
       "ossec.Apply:error:rule update test failed",
       {"ossec.ApplyTest:error:bad rule 100100"}},
      {"log tester cannot start", [](sandbox::RecordingStandIn& t) { t.CannotStart(); },
       "ossec.Apply:error:rule update test failed",
       {"ossec.ApplyTest:error:cannot start /var/ossec/bin/ossec-logtest"}},
      {"user rule file unreadable",
       [](sandbox::RecordingStandIn&) { sandbox::WriteFile("/var/quv/etc/rules.json", "{broken"); }, "", {}},
      {"decoder switches unreadable",
       [](sandbox::RecordingStandIn&) { sandbox::WriteFile("/var/quv/data/rdconfig.json", "[{"); }, "", {}},
      {"feed entry is a link",
       [](sandbox::RecordingStandIn&) {
         ::symlink("/etc/shadow", (std::string(kFeed) + "/rules/0200_xog_link.xml").c_str());
       },
       "copy /var/quv/data/rules/ossec/rules/0200_xog_link.xml: not a regular file or directory",
       {"ossec.Apply:copy:/var/quv/data/rules/ossec/rules/0200_xog_link.xml:"
        "/var/ossec/etc/rules.d/0200_xog_link.xml:copy "
        "/var/quv/data/rules/ossec/rules/0200_xog_link.xml: not a regular file or directory",
        "ossec.Apply:error:copy:copy /var/quv/data/rules/ossec/rules/0200_xog_link.xml: not a "
        "regular file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Discards what the previous case left on disk; an empty string is the success result. An
    // ASSERT that fails in this loop returns from the test, so later cases do not run.
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    SetUp();
    c.arrange(*logtest_);
    const auto before = Snapshot("/var/ossec/etc/decoders.d");
    const auto rules_before = Snapshot("/var/ossec/etc/rules.d");
    auto r = Apply(*ctx_);
    ASSERT_FALSE(r.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().text(), c.error);
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(Logged(), c.logged);
    }
    EXPECT_EQ(Snapshot("/var/ossec/etc/decoders.d"), before);
    EXPECT_EQ(Snapshot("/var/ossec/etc/rules.d"), rules_before);
  }
}

TEST(RuleOpts, Table) {
  using E = documents::rulesuser::WAF_HIDS;
  // An empty argument leaves that switch unset, which is different from "no".
  auto entry = [](std::string email, std::string log, std::string ar) {
    E e;
    e.SettingType = "G";
    e.Email = std::move(email);
    e.Log = std::move(log);
    e.ActiveResponse = std::move(ar);
    return e;
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* level;
    std::int64_t noalert;
    V options;
    std::vector<E> entries;
    // Expected order is fixed: other options first, then no_ar, the email option and the log
    // option. In the fourth row "maybe" counts as not yes, giving no_email_alert, and active
    // response "yes" removes no_ar. In the last row the second entry's log "no" beats the first
    // one's "yes".
    V out;
  } cases[] = {
      {"1", 0, {}, {entry("", "yes", "")}, {"no_ar", "no_email_alert", "log_alert"}},
      {"7", 0, {}, {entry("yes", "", "")}, {"alert_by_email", "log_alert"}},
      {"7", 0, {"keep", "no_log"}, {entry("", "", "")}, {"keep", "no_log"}},  // nothing to set
      {"7", 0, {"keep", "no_log", "no_ar"}, {entry("maybe", "", "yes")},
       {"keep", "no_email_alert", "no_log"}},
      {"7", 1, {}, {entry("", "", "yes")}, {"no_email_alert", "no_log"}},
      {"x", 0, {"alert_by_email"}, {entry("", "yes", ""), entry("no", "no", "")},
       {"no_ar", "no_email_alert", "no_log"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ruleOptsGet(c.level, c.noalert, c.options, c.entries), c.out) << c.level;
  }
}

TEST_F(OssecTest, MergeLevelsAndDecoderSwitches) {
  sandbox::WriteFile("/var/quv/etc/rules.json", R"({"waf_hids":[
    {"setting_type":"G","rule_type":"hids","rule_id":"100100","level":"5"},
    {"setting_type":"V","rule_type":"hids","rule_id":"100100","level":"2"},
    {"setting_type":"G","rule_type":"hids","rule_id":"100100","level":"9"}]})");
  ::unlink("/var/ossec/etc/rules.d/0090_xog_gone.xml");
  auto merged = Merge(*ctx_);
  ASSERT_TRUE(merged.has_value()) << merged.error().text();
  ASSERT_TRUE(merged->Mapped.contains("100100"));
  // The feed says 5. The later global entry's 9 wins over the earlier global 5, and the "V"
  // entry's 2 has no effect on the merged level.
  EXPECT_EQ(merged->Mapped.at("100100")->Level, "9");
  EXPECT_TRUE(merged->Mapped.at("100100")->IsModified);
  EXPECT_FALSE(merged->Mapped.at("100101")->IsModified);
  EXPECT_TRUE(DisabledIds().empty());
  // No user rule file: no overrides.
  ::unlink("/var/quv/etc/rules.json");
  // Merging again reads the files afresh, so the feed's own level returns.
  merged = Merge(*ctx_);
  ASSERT_TRUE(merged.has_value()) << merged.error().text();
  EXPECT_EQ(merged->Mapped.at("100100")->Level, "5");

  // A decoder file the switches do not list is off unless the user switches it on.
  documents::rulemanifest::Manifest manifest = documents::rulemanifest::NewManifest();
  manifest.AddFile(std::string(kFeed) + "/etc/0100-xog_decoders.xml");
  manifest.AddRule("zibd", "100100", "");
  manifest.Post();
  documents::rulesuser::Rules user;
  user.BuildMaps();
  documents::rulemanifest::ConfigMaps none;
  // Just the rule tied to the decoder comes back. Its dependants 100101 and 100102 are not added
  // at this stage.
  EXPECT_EQ(getDisabledIds(*ctx_, user, *merged, manifest, none), std::set<std::string>{"100100"});
  none.files["0100-xog_decoders.xml"] = false;  // listed: its own flag does not count
  EXPECT_EQ(getDisabledIds(*ctx_, user, *merged, manifest, none),
            std::set<std::string>{"100100"});  // the decoder itself is not listed
  // With both file and decoder listed the rule is on, even though both flags are false: being
  // listed is what counts.
  none.decoders["zibd"] = false;
  EXPECT_TRUE(getDisabledIds(*ctx_, user, *merged, manifest, none).empty());
  user.ByFile.push_back({"0100-xog_decoders.xml", false});
  // The maps are rebuilt after the list changes; the user's false then switches the rule off
  // although file and decoder are listed.
  user.BuildMaps();
  EXPECT_EQ(getDisabledIds(*ctx_, user, *merged, manifest, none), std::set<std::string>{"100100"});
}

TEST(Sidrecurse, DeepChainsInByteOrder) {
  documents::rulesossec::RulesMapped loaded;
  // DepParent leads from a rule to those that depend on it. The chain 0 to 5000 gives 5001 ids,
  // and "b" makes 5002.
  for (int i = 0; i < 5000; ++i) loaded.DepParent[std::to_string(i)].insert(std::to_string(i + 1));
  loaded.DepParent["0"].insert("b");
  loaded.DepParent["b"].insert("3");
  sidrecurse("0", "0", loaded);
  EXPECT_EQ(DisabledIds().size(), 5002u);
  // "1" sorts before "b", so 3 is reached along the chain first.
  EXPECT_EQ(DisabledBy().at("3"), "2");
  EXPECT_EQ(DisabledBy().at("b"), "0");
  EXPECT_EQ(DisabledBy().at("5000"), "4999");
}

TEST_F(OssecTest, GroupPaths) {
  sandbox::LayTree("/var/quv/etc/agents", {{"web/rules.json", "{}"},
                                           {"web/eu/", ""},
                                           {"db/", ""}});
  ::symlink("/etc", "/var/quv/etc/agents/link");
  auto all = hxlib::GroupPathsGet();
  // A nested group is keyed by its last name alone and its shared directory is flat: web/eu
  // becomes "eu" with parent "web" and shared/eu. The link to /etc yields no group.
  EXPECT_EQ(all, (std::map<std::string, hxlib::GroupPath>{
                     {"Unassigned Agents", {"", "/var/quv/etc/agents", "/var/ossec/etc/shared/"}},
                     {"db", {"", "/var/quv/etc/agents/db", "/var/ossec/etc/shared/db"}},
                     {"web", {"", "/var/quv/etc/agents/web", "/var/ossec/etc/shared/web"}},
                     {"eu", {"web", "/var/quv/etc/agents/web/eu", "/var/ossec/etc/shared/eu"}}}));
  EXPECT_EQ(hxlib::GroupPathGet("none").error().text(), "unknown group");
  EXPECT_EQ(hxlib::parentFromPath("/var/quv/etc/agents/web/eu"), "/var/quv/etc/agents/web");
  // A top-level group has no parent group, so the result is empty and not the agents directory.
  EXPECT_EQ(hxlib::parentFromPath("/var/quv/etc/agents/web"), "");
  EXPECT_EQ(hxlib::parentFromPath("/var/quv/etc/agents"), "");

  ctx_->Group = "web";
  EXPECT_EQ(getModPath(*ctx_), "/var/quv/etc/agents/web/rules.json");
  // db exists but has no rules.json of its own, so the global file is used. An unknown group falls
  // back in the same way, without an error.
  ctx_->Group = "db";
  EXPECT_EQ(getModPath(*ctx_), "/var/quv/etc/rules.json");
  ctx_->Group = "none";
  EXPECT_EQ(getModPath(*ctx_), "/var/quv/etc/rules.json");
}

}  // namespace
}  // namespace rulemanager::ossec

namespace rulemanager::ossec {
namespace {

TEST_F(OssecTest, ListingsAreInByteOrder) {
  sandbox::LayTree("/var/lib/listing", {{"b_xog", ""}, {"B_xog", ""}, {"_xog", ""}, {"a1_xog", ""},
                                        {"other", ""}, {"dir_xog/", ""}, {"sub2/", ""}});
  ::symlink("/etc", "/var/lib/listing/link_xog");
  const auto got = filesByPattern("/var/lib/listing", *core::Regex::Compile("xog"));
  EXPECT_FALSE(got.err.has_value());
  const std::string d = "/var/lib/listing/";
  // Byte values decide the order: "B" is 0x42, "_" 0x5F, "a" 0x61 and "b" 0x62. The pattern may
  // match anywhere in a name, and directories and links are listed too.
  EXPECT_EQ(got.paths, (std::vector<std::string>{d + "B_xog", d + "_xog", d + "a1_xog", d + "b_xog",
                                                 d + "dir_xog", d + "link_xog"}));
  EXPECT_EQ(got.byName.at("a1_xog"), d + "a1_xog");
  EXPECT_TRUE(filesByPattern("/var/lib/none", *core::Regex::Compile(".*")).err.has_value());
  // link_xog points to a directory but is not taken for one.
  EXPECT_EQ(subdirsGet("/var/lib/listing").value(),
            (std::vector<std::string>{d + "dir_xog", d + "sub2"}));
  // Five plain files and the link make 6.
  EXPECT_EQ(fileCount("/var/lib/listing"), 6);  // the link counts, directories do not
  // A missing directory counts as empty here, whereas filesByPattern reports an error for it.
  EXPECT_EQ(fileCount("/var/lib/none"), 0);
  EXPECT_TRUE(fileCompare(d + "b_xog", d + "_xog"));
  // A directory or a missing path compares as different and raises no error.
  EXPECT_FALSE(fileCompare(d + "b_xog", d + "dir_xog"));
  EXPECT_FALSE(fileCompare(d + "b_xog", "/var/lib/none"));
}

}  // namespace
}  // namespace rulemanager::ossec
