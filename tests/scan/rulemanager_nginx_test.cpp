// The nginx web-firewall rule installer: the rules directory, SecDefaultAction filtering, line
// ends, and the nginx forms of the generated lines.
#include "scan/rulemanager_nginx.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "rulemanager_fixture.h"

namespace rulemanager::nginx {
namespace {

using testing::Exists;
using testing::ModeOf;

// Runs the nginx installer's Apply in a sandbox and checks the rules directory it keeps below the
// module's configuration path. Feed files pass through FilterFeed before they are compared and
// written, so a second run finds them unchanged. Files generated from /var/quv/etc/rules.json go
// into the same directory, with their action lists in quotes. Changes queue task 51, and failures
// end up as log lines of the context that NewRun replaces.
constexpr const char* kConfs = "/etc/nginx/zib-modsec";
constexpr const char* kRules = "/etc/nginx/zib-modsec/rules";
constexpr const char* kFeed = "/var/quv/data/rules/nginx-waf";

// Only the override directory is made here. The rules directory is left out so that tests can
// check that Apply makes it.
class NginxTest : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    NginxModule("3.0.9", kConfs);
    sandbox::LayTree("", {{"/var/quv/etc/", ""}});
    Settings({{"KEY_ON", "yes"}, {"KEY_OFF", "no"}});
  }
};

// Any line containing SecDefaultAction is dropped, even a comment, while blank lines stay. A CR is
// removed only as part of CRLF: the final "b\r" has no LF, so its CR stays and an LF is added,
// giving "b\r\n". Empty input stays empty and gains no line end.
TEST(FilterFeed, DropsDefaultActionsAndEndsEveryLine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\nSecDefaultAction \"phase:1,log\"\nb\n", "a\nb\n"},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb", "a\nb\n"},
      {"a\r\n  # SecDefaultAction in a comment\n\nb\r", "a\n\nb\r\n"},
      {"", ""},
      {"\n", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FilterFeed(c.in), c.out) << c.in;
}

// The first list row ends in CRLF and must still be read as a full row. The feed's on.conf mixes a
// default action, CRLF ends and a last line without an end, so it exercises the whole filter.
TEST_F(NginxTest, RulesAreInstalledFiltered) {
  sandbox::LayTree(kFeed, {{"waf_rule_config",
                            "2.9.0,x,on.conf,KEY_ON,no,x,x,NULL\r\n"
                            "2.9.0,x,off.conf,KEY_OFF,no,x,x,NULL\n"},
                           {"on.conf", "SecDefaultAction \"phase:2,log,pass\"\r\nSecRule A\r\nSecRule B"},
                           {"off.conf", "off\n"}});
  sandbox::LayTree(kRules, {{"off.conf", "off\n"}});
  ::chmod(kRules, 0700);
  Apply(*ctx_);
  EXPECT_EQ(sandbox::ReadFile(std::string(kRules) + "/on.conf"), "SecRule A\nSecRule B\n");
  EXPECT_EQ(ModeOf(std::string(kRules) + "/on.conf"), 0644u);
  EXPECT_FALSE(Exists(std::string(kRules) + "/off.conf"));
  // The directory already existed with mode 0700, so its mode is corrected and not only set on
  // creation.
  EXPECT_EQ(ModeOf(kRules), 0755u);
  EXPECT_EQ(Tasks(), std::vector<int>{51});

  // Installed as filtered already: nothing to write.
  NewRun();
  // The installed file differs from the raw feed file, so the comparison has to use the filtered
  // text. Otherwise the file would be replaced on each run and its inode would change.
  struct stat before {};
  ::stat((std::string(kRules) + "/on.conf").c_str(), &before);
  Apply(*ctx_);
  struct stat after {};
  ::stat((std::string(kRules) + "/on.conf").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(Tasks().empty());
}

// Outside fix mode the directory is still created, but the row is not applied. Making the
// directory alone does not count as a change, so no task is queued.
TEST_F(NginxTest, RulesDirectoryIsMadeInEveryMode) {
  sandbox::LayTree(kFeed, {{"waf_rule_config", "2.9.0,x,on.conf,KEY_ON,no,x,x,NULL\n"},
                           {"on.conf", "on\n"}});
  NewRun(/*fix=*/false);
  Apply(*ctx_);
  EXPECT_EQ(ModeOf(kRules), 0755u);
  EXPECT_FALSE(Exists(std::string(kRules) + "/on.conf"));
  EXPECT_TRUE(Tasks().empty());
}

// Goes through three failures in turn. A missing rule list stops only the rows, whereas an
// unusable directory or module ends the run with a single log line.
TEST_F(NginxTest, FailuresAreLogged) {
  // No rule list: logged, and the generated files are still handled.
  sandbox::WriteFile("/var/quv/etc/rules.json", "{}");
  sandbox::LayTree(kRules, {{"x", ""}});
  Apply(*ctx_);
  EXPECT_TRUE(LoggedLine("applyModsec:error:waf_rule_config:open "
                         "/var/quv/data/rules/nginx-waf/waf_rule_config: no such file or directory"))
      << ::testing::PrintToString(Logged());
  EXPECT_TRUE(Exists(std::string(kRules) + "/000_global_exclude.conf"));

  // A file where the rules directory should be.
  sandbox::LayTree(kFeed, {{"waf_rule_config", "2.9.0,x,on.conf,KEY_ON,no,x,x,NULL\n"},
                           {"on.conf", "on\n"}});
  sandbox::LayTree("", {{"/etc/nginx/other/", ""}});
  // A regular file under this name makes the mkdir fail.
  sandbox::WriteFile("/etc/nginx/other/rules", "");
  NginxModule("3.0.9", "/etc/nginx/other");
  NewRun();
  Apply(*ctx_);
  ASSERT_EQ(Logged().size(), 1u);
  // Only the prefix is compared, as the system's error text follows the colon.
  EXPECT_EQ(Logged()[0].rfind("applyModsec:error:mkdir /etc/nginx/other/rules:", 0), 0u) << Logged()[0];

  // No module: logged, nothing generated.
  for (bool installed : {false, true}) {
    NginxModule("3.0.9", installed ? "" : kConfs, installed);
    ::unlink((std::string(kRules) + "/000_global_exclude.conf").c_str());
    NewRun();
    Apply(*ctx_);
    EXPECT_EQ(Logged(), std::vector<std::string>{"applyModsec:error:modsecurity not installed"});
    EXPECT_FALSE(Exists(std::string(kRules) + "/000_global_exclude.conf"));
    EXPECT_TRUE(Tasks().empty());
  }
}

// The SecAction line and the bypass line carry quotes around their actions here, which the Apache
// forms lack. The ids run on across the two exclude files, 91000 for the global line and 91001 for
// the host line.
TEST_F(NginxTest, GeneratedLinesQuoteTheirActions) {
  sandbox::WriteFile("/var/quv/etc/rules.json", R"({
   "waf_hids": [
    {"setting_type":"G","rule_type":"waf","rule_id":"942100","disable":"yes"},
    {"setting_type":"V","rule_type":"waf","rule_id":"942100","vhost":"example.com","disable":"yes"}],
   "rbl": [{"setting_type":"G","rule_type":"rbl","rbl_name":"zen.spamhaus.org","accesslist_type":"allow"}]})");
  // Supplies the phase for 942100, which appears as phase:2 in the host line but not in the global
  // one.
  sandbox::LayTree(kRules, {{"r.conf", "SecRule ARGS \"@rx x\" \"id:942100,phase:2,deny\"\n"}});
  Apply(*ctx_);
  EXPECT_EQ(sandbox::ReadFile(std::string(kRules) + "/000_global_exclude.conf"),
            "SecAction \"phase:1,id:91000,t:none,pass,nolog,noauditlog,ctl:ruleRemovebyID=942100\"\n");
  EXPECT_EQ(sandbox::ReadFile(std::string(kRules) + "/000_vhost_exclude.conf"),
            "SecRule REQUEST_HEADERS:Host \"(?:^|\\.)example\\.com$\" "
            "\"phase:1,id:91001,t:none,t:lowercase,pass,nolog,noauditlog,phase:2,"
            "ctl:ruleRemovebyID=942100\"\n");
  EXPECT_EQ(sandbox::ReadFile(std::string(kRules) + "/01_xog_rbl.conf"),
            "SecRule REMOTE_ADDR \"@pmFromFile /var/quv/etc/accesslist-zen.spamhaus.org\" "
            "\"phase:1,pass,t:none,id:89000,nolog,skipAfter:END_RBL\"\n"
            "SecRule REMOTE_ADDR \"@rbl zen.spamhaus.org\" \"phase:1,t:none,deny,status:403,log,"
            "id:89001,rev:2,msg:'Global RBL Match: IP is on the zen.spamhaus.org Denylist (Report "
            "False Positives to zen.spamhaus.org)',severity:'3'\"\n");
  // The lookup has to search the rules subdirectory, where r.conf lies, and not the module's
  // configuration path itself.
  EXPECT_EQ(phaseFromRuleId(*ctx_, "942100"), "phase:2,");
  EXPECT_EQ(Tasks(), std::vector<int>{51});
}

}  // namespace
}  // namespace rulemanager::nginx
