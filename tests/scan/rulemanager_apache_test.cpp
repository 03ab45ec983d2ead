// The Apache web-firewall rule installer: rule-list rows, the LUA search-engine set and the three
// generated user rule files.
#include "scan/rulemanager_apache.h"

#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "rulemanager_fixture.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_waf.h"

namespace rulemanager::apache {
namespace {

using testing::Exists;
using testing::ModeOf;

// Runs the Apache installer's Apply against a throwaway file tree and checks the files, modes,
// queued tasks and log lines it leaves. Each case lays a feed under kFeed, sets option values and
// a module entry, calls Apply on the current context, then reads back kDir. A rule list decides
// which feed files are copied or removed, while the three generated files come from
// /var/quv/etc/rules.json. Rule ids, tasks and log lines belong to the context, so NewRun must
// come before any Apply that is to be judged alone. The helpers phaseFromRuleId, luaFixRefs and
// VhostPattern are also tested directly.
constexpr const char* kDir = "/etc/modsecurity/zib";
constexpr const char* kFeed = "/var/quv/data/rules/modsec";

// Inode numbers of a directory's files: a write replaces the file, so a change shows.
std::map<std::string, ino_t> Inodes(const std::string& dir) {
  // A name whose lstat fails is left out of the map, so comparing two maps shows added and removed
  // files as well as replaced ones.
  std::map<std::string, ino_t> out;
  const auto names = files::ListNames(dir);
  EXPECT_TRUE(names.has_value());
  if (!names) return out;
  for (const auto& name : *names) {
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) out[name] = st.st_ino;
  }
  return out;
}

// Gives each test a usable module entry, version 2.9.3 with kDir as its rule directory, and the
// empty directories that the tests write into. Feed files, settings and overrides are left to each
// test.
class ApacheTest : public testing::InstallerTest {
 protected:
  void SetUp() override {
    // The base class resets the inventory here, so the module entry has to be added afterwards or
    // it would be lost.
    InstallerTest::SetUp();
    ApacheModule("2.9.3", kDir);
    // A trailing slash in a LayTree name makes a directory instead of a file.
    sandbox::LayTree("", {{std::string(kDir) + "/", ""}, {"/var/quv/etc/", ""}});
  }
};

// A row counts only with exactly eight fields, which is why seven.conf and nine.conf are ignored.
// The first field is the lowest module version, the third the file, the fourth the setting that
// switches it. With NULL as the setting the fifth field decides: always.conf (yes) is installed,
// nullno.conf (no) is removed. A version in the last field that equals the module's, 2.9.3 for
// skipped.conf, leaves the file as it is.
constexpr const char* kRuleList =
    "2.9.0,x,on.conf,KEY_ON,no,x,x,NULL\n"
    "2.9.0,x,always.conf,NULL,yes,x,x,NULL\n"
    "2.9.0,x,nullno.conf,NULL,no,x,x,NULL\n"
    "2.9.0,x,off.conf,KEY_OFF,no,x,x,NULL\n"
    "2.9.0,x,skipped.conf,KEY_ON,no,x,x,2.9.3\n"
    "3.0.0,x,newer.conf,KEY_ON,no,x,x,NULL\n"
    "2.9.0,x,seven.conf,KEY_ON,no,x,x\n"
    "2.9.0,x,nine.conf,KEY_ON,no,x,x,NULL,x\n"
    "2.9.0,x,nofeed.conf,KEY_ON,no,x,x,NULL\n"
    "2.9.0,x,bad_agents.txt,MODSEC_21_USERAGENT,no,x,x,NULL\n"
    "2.9.0,x,../escape.conf,NULL,yes,x,x,NULL\n"
    "2.9.0,x,/etc/escape.conf,KEY_OFF,no,x,x,NULL\n";

// Files of rows that must not be installed are laid too, so their absence later is due to the row
// and not to a missing source. Only nofeed.conf has no source on purpose. The escape file really
// exists one level above the feed, so copying it would be possible if the path were not refused.
void LayFeed() {
  sandbox::LayTree(kFeed, {{"waf_rule_config", kRuleList},
                           {"on.conf", "on\n"},
                           {"always.conf", "always\n"},
                           {"nullno.conf", "nullno\n"},
                           {"off.conf", "off\n"},
                           {"skipped.conf", "skipped\n"},
                           {"newer.conf", "newer\n"},
                           {"seven.conf", "seven\n"},
                           {"nine.conf", "nine\n"},
                           {"bad_agents.txt", "feed agents\n"},
                           {"../escape.conf", "escape\n"}});
}

// Covers the row outcomes in one pass, then shows that a repeated run is quiet and that
// bad_agents.txt is treated as the user's once it is there.
TEST_F(ApacheTest, RowsAreInstalledAndRemovedByTheRuleList) {
  LayFeed();
  Settings({{"KEY_ON", "yes"}, {"KEY_OFF", "no"}, {"MODSEC_21_USERAGENT", "yes"}});
  // The old on.conf differs in content and, after the chmod below, in mode, so the checks show
  // that an install corrects both. The files marked kept hold text unlike the feed's, so an
  // unwanted overwrite would show.
  sandbox::LayTree(kDir, {{"on.conf", "old\n"},
                          {"off.conf", "off\n"},
                          {"nullno.conf", "nullno\n"},
                          {"skipped.conf", "kept\n"},
                          {"seven.conf", "kept\n"}});
  ::chmod((std::string(kDir) + "/on.conf").c_str(), 0600);
  Apply(*ctx_);
  const std::string d = kDir;
  EXPECT_EQ(sandbox::ReadFile(d + "/on.conf"), "on\n");
  EXPECT_EQ(ModeOf(d + "/on.conf"), 0644u);
  EXPECT_EQ(sandbox::ReadFile(d + "/always.conf"), "always\n");
  EXPECT_EQ(ModeOf(d + "/always.conf"), 0644u);
  EXPECT_EQ(sandbox::ReadFile(d + "/bad_agents.txt"), "feed agents\n");
  // Off rows are removed; a row skipped for the module's version is left alone.
  EXPECT_FALSE(Exists(d + "/off.conf"));
  EXPECT_FALSE(Exists(d + "/nullno.conf"));
  EXPECT_EQ(sandbox::ReadFile(d + "/skipped.conf"), "kept\n");
  EXPECT_FALSE(Exists(d + "/newer.conf"));
  EXPECT_EQ(sandbox::ReadFile(d + "/seven.conf"), "kept\n");
  EXPECT_FALSE(Exists(d + "/nine.conf"));
  EXPECT_FALSE(Exists(d + "/nofeed.conf"));
  // Several files were installed and removed, yet task 11 is queued once and not per file.
  EXPECT_EQ(Tasks(), std::vector<int>{11});
  // Rule files from the feed stay inside the rule directory.
  EXPECT_FALSE(Exists("/etc/modsecurity/escape.conf"));
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "modsec.Apply:error:../escape.conf:not a path inside the rule directory",
                          "modsec.Apply:error:/etc/escape.conf:not a path inside the rule directory"}));

  // The user's own list stays the user's; the next run changes nothing.
  sandbox::WriteFile(d + "/bad_agents.txt", "user agents\n");
  NewRun();
  // Taken after the user's edit, so a difference can only come from the Apply that follows.
  const auto before = Inodes(kDir);
  Apply(*ctx_);
  EXPECT_EQ(Inodes(kDir), before);
  EXPECT_EQ(sandbox::ReadFile(d + "/bad_agents.txt"), "user agents\n");
  EXPECT_TRUE(Tasks().empty());

  // Switched off, the user's list is still never removed.
  Settings({{"MODSEC_21_USERAGENT", "no"}});
  NewRun();
  Apply(*ctx_);
  EXPECT_EQ(sandbox::ReadFile(d + "/bad_agents.txt"), "user agents\n");
}

// The row for on.conf asks for at least 2.9.0, compared character by character. For 2.10.0 the
// third character '1' sorts below '9', so the module counts as older and the row is skipped, just
// like 2.8.9.
TEST_F(ApacheTest, ModuleVersionsCompareAsText) {
  LayFeed();
  Settings({{"KEY_ON", "yes"}});
  struct Case {
    const char* version;
    bool installed;
  } cases[] = {{"2.9.3", true}, {"2.9.0", true}, {"2.10.0", false}, {"2.8.9", false}};
  // The file is deleted before each case because a skipped row leaves an existing file alone.
  // Without that, the copy from the 2.9.0 case would still be there for 2.10.0.
  for (const auto& c : cases) {
    ::unlink((std::string(kDir) + "/on.conf").c_str());
    ApacheModule(c.version, kDir);
    NewRun();
    Apply(*ctx_);
    EXPECT_EQ(Exists(std::string(kDir) + "/on.conf"), c.installed) << c.version;
  }
}

// With Modes.Fix off, the rule list neither installs on.conf nor removes off.conf, but the files
// generated from rules.json are still written.
TEST_F(ApacheTest, OutsideFixModeRowsStayButGeneratedFilesAreWritten) {
  LayFeed();
  Settings({{"KEY_ON", "yes"}, {"KEY_OFF", "no"}});
  sandbox::WriteFile(std::string(kDir) + "/off.conf", "off\n");
  sandbox::WriteFile("/var/quv/etc/rules.json", "{}");
  NewRun(/*fix=*/false);
  Apply(*ctx_);
  EXPECT_FALSE(Exists(std::string(kDir) + "/on.conf"));
  EXPECT_TRUE(Exists(std::string(kDir) + "/off.conf"));
  EXPECT_EQ(sandbox::ReadFile(std::string(kDir) + "/000_global_exclude.conf"), "");
  // No row changed anything in this mode, so the task comes from the generated files alone.
  EXPECT_EQ(Tasks(), std::vector<int>{11});
}

// Settings and overrides are chosen so that a usable module would remove off.conf and the advanced
// directory, install on.conf and write the generated files. Every check therefore fails if Apply
// gets past its module test.
TEST_F(ApacheTest, NoUsableModuleInstallsAndRemovesNothing) {
  LayFeed();
  Settings({{"KEY_ON", "yes"}, {"KEY_OFF", "no"}, {"WAF_LUA_00_SEARCHENGINE", "no"}});
  sandbox::WriteFile("/var/quv/etc/rules.json", "{}");
  struct Case {
    const char* name;
    std::string dir;
    bool installed;
  } cases[] = {{"not installed", kDir, false}, {"relative directory", "etc/modsecurity/zib", true},
               {"no directory", "", true}};
  for (const auto& c : cases) {
    // Laid again for each case so that one case's removals could not hide another's.
    sandbox::LayTree(kDir, {{"off.conf", "off\n"}, {"advanced/x.lua", "x\n"}});
    ApacheModule("2.9.3", c.dir, c.installed);
    NewRun();
    Apply(*ctx_);
    EXPECT_TRUE(Exists(std::string(kDir) + "/off.conf")) << c.name;
    EXPECT_TRUE(Exists(std::string(kDir) + "/advanced/x.lua")) << c.name;
    EXPECT_FALSE(Exists(std::string(kDir) + "/on.conf")) << c.name;
    EXPECT_FALSE(Exists(std::string(kDir) + "/000_global_exclude.conf")) << c.name;
    EXPECT_TRUE(Tasks().empty()) << c.name;
  }
  // The Apache area stays in place but has no "mod_security" entry at all, which must be handled
  // like a module that is not installed.
  sysinfo::Instance().Apache->Modules.clear();
  NewRun();
  Apply(*ctx_);
  EXPECT_TRUE(Exists(std::string(kDir) + "/off.conf"));
  EXPECT_TRUE(Tasks().empty());
}

// With WAF_LUA_00_SEARCHENGINE on, the LUA set replaces the plain search-engine rules: se.conf and
// sea.conf are removed although their own settings say yes. The .lua files go into the advanced
// directory, while the .conf files beside them in the feed go one level up into the rule
// directory.
TEST_F(ApacheTest, LuaSearchEngineSet) {
  sandbox::LayTree(kFeed, {{"waf_rule_config",
                            "2.9.0,x,se.conf,MODSEC_00_SEARCHENGINE,no,x,x,NULL\n"
                            "2.9.0,x,sea.conf,MODSEC_00_AUTOACCESSLIST_SEARCHENINGE,no,x,x,NULL\n"},
                           {"se.conf", "se\n"},
                           {"sea.conf", "sea\n"},
                           {"advanced/malware-scanner.lua",
                            "dofile('/etc/httpd/modsecurity.d/advanced/util.lua')\n"},
                           {"advanced/util.lua", "-- /etc/httpd/modsecurity.d/advanced\n"},
                           {"advanced/99_xog_z_adv_scanner.conf",
                            "SecRuleScript /etc/httpd/modsecurity.d/advanced/malware-scanner.lua\n"},
                           {"advanced/00_xog_z_searchengines.conf", "se /etc/httpd/modsecurity.d/advanced\n"},
                           {"advanced/sub/", ""}});
  Settings({{"WAF_LUA_00_SEARCHENGINE", "yes"}, {"MODSEC_00_SEARCHENGINE", "yes"},
            {"MODSEC_00_AUTOACCESSLIST_SEARCHENINGE", "yes"}});
  const std::string d = kDir;
  sandbox::LayTree(kDir, {{"se.conf", "se\n"}, {"sea.conf", "sea\n"}});
  Apply(*ctx_);
  EXPECT_FALSE(Exists(d + "/se.conf"));
  EXPECT_FALSE(Exists(d + "/sea.conf"));
  EXPECT_EQ(ModeOf(d + "/advanced"), 0755u);
  EXPECT_EQ(sandbox::ReadFile(d + "/advanced/malware-scanner.lua"),
            "dofile('/etc/modsecurity/zib/advanced/util.lua')\n");
  EXPECT_EQ(ModeOf(d + "/advanced/malware-scanner.lua"), 0755u);
  // The path inside util.lua stays as delivered. Only the scanner script and the two .conf files
  // have the feed's directory replaced by the real one.
  EXPECT_EQ(sandbox::ReadFile(d + "/advanced/util.lua"), "-- /etc/httpd/modsecurity.d/advanced\n");
  EXPECT_EQ(ModeOf(d + "/advanced/util.lua"), 0755u);
  EXPECT_EQ(sandbox::ReadFile(d + "/99_xog_z_adv_scanner.conf"),
            "SecRuleScript /etc/modsecurity/zib/advanced/malware-scanner.lua\n");
  EXPECT_EQ(ModeOf(d + "/99_xog_z_adv_scanner.conf"), 0644u);
  EXPECT_EQ(sandbox::ReadFile(d + "/00_xog_z_searchengines.conf"), "se /etc/modsecurity/zib/advanced\n");
  EXPECT_FALSE(Exists(d + "/advanced/99_xog_z_adv_scanner.conf"));
  // Subdirectories of the feed's advanced directory are not copied.
  EXPECT_FALSE(Exists(d + "/advanced/sub"));
  EXPECT_EQ(Tasks(), std::vector<int>{11});

  NewRun();
  Apply(*ctx_);
  EXPECT_TRUE(Tasks().empty());

  // Switched off, the set goes, and that is a change once.
  Settings({{"WAF_LUA_00_SEARCHENGINE", "no"}});
  NewRun();
  Apply(*ctx_);
  EXPECT_FALSE(Exists(d + "/advanced"));
  EXPECT_FALSE(Exists(d + "/99_xog_z_adv_scanner.conf"));
  EXPECT_FALSE(Exists(d + "/00_xog_z_searchengines.conf"));
  // Its own setting is still yes, so the plain rule returns once the LUA set no longer displaces
  // it.
  EXPECT_EQ(sandbox::ReadFile(d + "/se.conf"), "se\n");
  EXPECT_EQ(Tasks(), std::vector<int>{11});
  // The set is already gone, so removing it again counts as no change and queues nothing.
  NewRun();
  Apply(*ctx_);
  EXPECT_TRUE(Tasks().empty());
}

// The replacement is inserted literally: a "$1" inside a directory name must survive and not be
// read as a regex group reference.
TEST(LuaFixRefs, ReplacesEveryMatch) {
  EXPECT_EQ(luaFixRefs("a /etc/httpd/modsecurity.d/advanced b /etc/httpd/modsecurity.d/advanced/x",
                       "/D$1"),
            "a /D$1 b /D$1/x");
}

// Mixes entries that must produce lines with ones that must not. Among the global entries only
// 942100 and 941100 count: "+12" and "12a" are not plain digits, 920350 is not disabled and 5710
// is of type hids. Two virtual hosts are unusable names. In the rbl list the setting and rule
// types make no difference, and "disable" drops only the bypass line, not the blocklist check.
constexpr const char* kOverrides = R"({
 "waf_hids": [
  {"setting_type":"G","rule_type":"waf","rule_id":"942100","disable":"yes"},
  {"setting_type":"G","rule_type":"waf","rule_id":"+12","disable":"yes"},
  {"setting_type":"G","rule_type":"waf","rule_id":"12a","disable":"yes"},
  {"setting_type":"G","rule_type":"waf","rule_id":"920350","disable":"no"},
  {"setting_type":"G","rule_type":"hids","rule_id":"5710","disable":"yes"},
  {"setting_type":"G","rule_type":"waf","rule_id":"941100","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"942100","vhost":"WWW.Example.com","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"200000","vhost":"shop.example.org","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"777","vhost":"a-1.example","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"942100","vhost":"evil\" host","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"942100","vhost":"","disable":"yes"}
 ],
 "rbl": [
  {"setting_type":"G","rule_type":"rbl","rbl_name":"zen.spamhaus.org","accesslist_type":"allow"},
  {"setting_type":"V","rule_type":"other","rbl_name":"bl.example.net","accesslist_type":"disable"},
  {"setting_type":"G","rule_type":"rbl","rbl_name":"../../etc/x","accesslist_type":"allow"}
 ]})";

// Ids start at 91000 and only entries that yield a line use one up, so 941100 gets 91001 despite
// the rejected entries between them.
constexpr const char* kGlobalExpected =
    "SecAction phase:1,id:91000,t:none,pass,nolog,noauditlog,ctl:ruleRemovebyID=942100\n"
    "SecAction phase:1,id:91001,t:none,pass,nolog,noauditlog,ctl:ruleRemovebyID=941100\n";
// Numbering continues from the global file, since both share one counter. The phase found for the
// rule is added just before the ctl action: 942100 gives phase:2 and 200000 gives phase:3. Rule
// 777 has no phase because only a generated file mentions it.
constexpr const char* kVhostExpected =
    "SecRule REQUEST_HEADERS:Host \"(?:^|\\.)www\\.example\\.com$\" "
    "\"phase:1,id:91002,t:none,t:lowercase,pass,nolog,noauditlog,phase:2,ctl:ruleRemovebyID=942100\"\n"
    "SecRule REQUEST_HEADERS:Host \"(?:^|\\.)shop\\.example\\.org$\" "
    "\"phase:1,id:91003,t:none,t:lowercase,pass,nolog,noauditlog,phase:3,ctl:ruleRemovebyID=200000\"\n"
    "SecRule REQUEST_HEADERS:Host \"(?:^|\\.)a-1\\.example$\" "
    "\"phase:1,id:91004,t:none,t:lowercase,pass,nolog,noauditlog,ctl:ruleRemovebyID=777\"\n";
// This file has its own counter from 89000. The first list takes two ids, one for the bypass line
// and one for the check, and the second takes only 89002 because its bypass is off.
constexpr const char* kRBLExpected =
    "SecRule REMOTE_ADDR \"@pmFromFile /var/quv/etc/accesslist-zen.spamhaus.org\" "
    "phase:1,pass,t:none,id:89000,nolog,skipAfter:END_RBL\n"
    "SecRule REMOTE_ADDR \"@rbl zen.spamhaus.org\" \"phase:1,t:none,deny,status:403,log,id:89001,"
    "rev:2,msg:'Global RBL Match: IP is on the zen.spamhaus.org Denylist (Report False Positives "
    "to zen.spamhaus.org)',severity:'3'\"\n"
    "SecRule REMOTE_ADDR \"@rbl bl.example.net\" \"phase:1,t:none,deny,status:403,log,id:89002,"
    "rev:2,msg:'Global RBL Match: IP is on the bl.example.net Denylist (Report False Positives "
    "to bl.example.net)',severity:'3'\"\n";

// Rule files whose lines give the phases: the id must stand whole after "id:" (a quote allowed),
// and the generated files are not searched.
void LayPhaseFixtures() {
  // The longer id 9421001 comes first, so a lookup that matched only the prefix 942100 would
  // return phase:1 and not phase:2. The later phase:4 line for 942100 must lose to the earlier
  // one.
  sandbox::LayTree(kDir, {{"a.conf",
                           "SecRule ARGS \"@rx a\" \"id:9421001,phase:1,deny\"\n"
                           "SecRule ARGS \"@rx b\" \"id:942100,phase:1,phase:2,deny\"\n"
                           "SecRule ARGS \"@rx c\" \"id:942100,phase:4,deny\"\n"},
                          {"b.conf", "SecRule ARGS \"@rx d\" \"id:'200000',phase:3,t:none\"\n"},
                          {"000_global_exclude.conf", "SecAction id:777,phase:4\n"}});
}

// Checks exact text, modes, log lines and final counters for one full pass, then the effect of
// repeating Apply with and without a new context.
TEST_F(ApacheTest, GeneratedFilesHoldTheOverrides) {
  LayPhaseFixtures();
  sandbox::WriteFile("/var/quv/etc/rules.json", kOverrides);
  Apply(*ctx_);
  const std::string d = kDir;
  EXPECT_EQ(sandbox::ReadFile(d + "/000_global_exclude.conf"), kGlobalExpected);
  EXPECT_EQ(sandbox::ReadFile(d + "/000_vhost_exclude.conf"), kVhostExpected);
  EXPECT_EQ(sandbox::ReadFile(d + "/01_xog_rbl.conf"), kRBLExpected);
  for (const char* f : {"000_global_exclude.conf", "000_vhost_exclude.conf", "01_xog_rbl.conf"}) {
    EXPECT_EQ(ModeOf(d + "/" + f), 0644u) << f;
  }
  // The list is exact, so the malformed rule ids "+12" and "12a" are dropped without a log line,
  // unlike bad host and list names. Names are logged quoted and escaped.
  EXPECT_EQ(Logged(), (std::vector<std::string>{
                          "UserExcludesVhostGenerate:error:vhost:\"evil\\\" host\"",
                          "UserExcludesVhostGenerate:error:vhost:\"\"",
                          "UserRBLGenerate:error:rbl_name:\"../../etc/x\"",
                      }));
  // A list file exists for every bypass line; none for the list that is switched off.
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/accesslist-zen.spamhaus.org"), "");
  // The bypass line names this file in @pmFromFile, and ModSecurity cannot load such a rule if the
  // file is missing, so an empty one has to be created.
  EXPECT_EQ(ModeOf("/var/quv/etc/accesslist-zen.spamhaus.org"), 0644u);
  EXPECT_FALSE(Exists("/var/quv/etc/accesslist-bl.example.net"));
  EXPECT_EQ(Tasks(), std::vector<int>{11});
  EXPECT_EQ(ctx_->Vars.WAFRuleDisableId, 91005);
  EXPECT_EQ(ctx_->Vars.WAFRuleRBLId, 89003);

  // The same overrides again in the same run: the ids go on, so the files are rewritten.
  Apply(*ctx_);
  EXPECT_NE(sandbox::ReadFile(d + "/000_global_exclude.conf").find("id:91005,"), std::string::npos);
  EXPECT_NE(sandbox::ReadFile(d + "/01_xog_rbl.conf").find("id:89003,"), std::string::npos);

  // A new run numbers from the start again: it writes back what the second pass changed, and
  // the run after it writes nothing.
  NewRun();
  Apply(*ctx_);
  NewRun();
  const auto before = Inodes(kDir);
  Apply(*ctx_);
  EXPECT_EQ(Inodes(kDir), before);
  EXPECT_TRUE(Tasks().empty());
}

// Creating the empty files is a change and queues the task. On the next run the content already
// matches, so nothing is queued.
TEST_F(ApacheTest, EmptyOverridesCreateEmptyFilesOnce) {
  sandbox::WriteFile("/var/quv/etc/rules.json", "{}");
  Apply(*ctx_);
  for (const char* f : {"000_global_exclude.conf", "000_vhost_exclude.conf", "01_xog_rbl.conf"}) {
    EXPECT_EQ(sandbox::ReadFile(std::string(kDir) + "/" + f), "") << f;
  }
  EXPECT_EQ(Tasks(), std::vector<int>{11});
  NewRun();
  Apply(*ctx_);
  EXPECT_TRUE(Tasks().empty());
}

// When the overrides cannot be read or parsed, Apply must not take that for an empty list: an
// existing generated file keeps its content and missing ones are not created.
TEST_F(ApacheTest, UnreadableOverridesLeaveTheGeneratedFiles) {
  for (const char* doc : {"", "{not json"}) {
    ::unlink("/var/quv/etc/rules.json");
    // In the first pass nothing is written, so rules.json stays missing. The second pass has a
    // file that does not parse.
    if (*doc != '\0') sandbox::WriteFile("/var/quv/etc/rules.json", doc);
    sandbox::WriteFile(std::string(kDir) + "/01_xog_rbl.conf", "old\n");
    NewRun();
    Apply(*ctx_);
    EXPECT_EQ(sandbox::ReadFile(std::string(kDir) + "/01_xog_rbl.conf"), "old\n");
    EXPECT_FALSE(Exists(std::string(kDir) + "/000_global_exclude.conf"));
    EXPECT_TRUE(Tasks().empty());
  }
}

// Passing nullptr for the overrides makes a generator load rules.json itself. Its result tells
// whether the file was changed.
TEST_F(ApacheTest, GeneratorsReadTheOverridesThemselves) {
  sandbox::WriteFile("/var/quv/etc/rules.json", kOverrides);
  EXPECT_TRUE(UserExcludesGlobalGenerate(*ctx_, nullptr));
  EXPECT_EQ(sandbox::ReadFile(std::string(kDir) + "/000_global_exclude.conf"), kGlobalExpected);
  // Resets the id counter to 91000. In the same run the ids would go on at 91002, so the text
  // would differ and the file would be rewritten.
  NewRun();
  EXPECT_FALSE(UserExcludesGlobalGenerate(*ctx_, nullptr));
  ::unlink("/var/quv/etc/rules.json");
  EXPECT_FALSE(UserRBLGenerate(*ctx_, nullptr));
  EXPECT_FALSE(Exists(std::string(kDir) + "/01_xog_rbl.conf"));
}

TEST_F(ApacheTest, PhaseLookup) {
  LayPhaseFixtures();
  struct Case {
    const char* id;
    // The result ends in a comma so that it can be placed directly before the ctl action. An id
    // without a phase gives an empty string, which adds nothing there.
    const char* phase;
  } cases[] = {
      {"942100", "phase:2,"},  // the first line naming it whole, its last phase
      {"9421001", "phase:1,"},
      {"94210", ""},           // a prefix of other ids
      {"200000", "phase:3,"},  // quoted id
      {"777", ""},             // only in a generated file
      {"1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phaseFromRuleId(*ctx_, c.id), c.phase) << c.id;
}

TEST(VhostPattern, NamesAreCheckedAndEscaped) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Example.COM", "(?:^|\\.)example\\.com$"},
               {"x-y.z9", "(?:^|\\.)x-y\\.z9$"},
               {"", ""},
               {"a b", ""},
               {"a$", ""},
               {"a\\.b", ""},
               {"*.example.com", ""},
               {"\xc3\xa9.com", ""}};
  for (const auto& c : cases) EXPECT_EQ(waf::VhostPattern(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace rulemanager::apache
