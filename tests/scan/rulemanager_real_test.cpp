// The web-firewall installers against the real servers: Debian's Core Rule Set package as the
// feed, installed for Apache (ModSecurity 2) and nginx (libmodsecurity 3) with generated files
// for every kind of override, and both servers' configuration tests load the result.
#include <glob.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rulemanager_fixture.h"
#include "scan/rulemanager_apache.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_nginx.h"

namespace rulemanager {
namespace {

// Filled by scripts/install-deps; the package is unpacked here, never installed.
constexpr const char* kCrsDebs = "/var/cache/zib/debs/modsecurity-crs_*.deb";

constexpr const char* kApacheDir = "/etc/modsecurity/zib-rules";
constexpr const char* kNginxConfs = "/etc/nginx/zib-modsec";
constexpr const char* kNginxRules = "/etc/nginx/zib-modsec/rules";

constexpr const char* kOverrides = R"({
 "waf_hids": [
  {"setting_type":"G","rule_type":"waf","rule_id":"942100","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"941100","vhost":"www.Example.com","disable":"yes"},
  {"setting_type":"V","rule_type":"waf","rule_id":"12345","vhost":"shop.example.org","disable":"yes"}],
 "rbl": [
  {"setting_type":"G","rule_type":"rbl","rbl_name":"zen.spamhaus.org","accesslist_type":"allow"},
  {"setting_type":"G","rule_type":"rbl","rbl_name":"bl.example.net","accesslist_type":"disable"}]})";

std::string CrsDeb() {
  glob_t g{};
  std::string found;
  if (::glob(kCrsDebs, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  ::globfree(&g);
  return found;
}

class RealServersTest : public testing::InstallerTest {
 protected:
  // The rule set's files, flat in one feed directory, with a rule list row for each.
  void LayFeed(const std::string& feed) {
    const std::string deb = CrsDeb();
    ASSERT_FALSE(deb.empty()) << "no " << kCrsDebs << ": run scripts/install-deps";
    const std::string root = sandbox::ScratchDir() + "/crs";
    std::string out;
    ASSERT_EQ(sandbox::Run({"dpkg-deb", "-x", deb, root}, &out), 0) << out;
    std::string list;
    auto add = [&](const std::string& dir, const std::string& name) {
      sandbox::WriteFile(feed + "/" + name, sandbox::ReadFile(dir + "/" + name));
      list += "2.9.0,x," + name + ",NULL,yes,x,x,NULL\n";
    };
    add(root + "/etc/modsecurity/crs", "crs-setup.conf");
    const std::string rules = root + "/usr/share/modsecurity-crs/rules";
    auto names = files::ListNames(rules);
    ASSERT_TRUE(names.has_value());
    int count = 0;
    for (const auto& name : *names) {
      if (name.ends_with(".conf") || name.ends_with(".data")) {
        add(rules, name);
        ++count;
      }
    }
    ASSERT_GT(count, 40);
    sandbox::WriteFile(feed + "/waf_rule_config", list);
  }

  // Includes in the order the rule set needs: its set-up, the generated files, the RBL marker
  // their bypass lines skip to, then the rules.
  static std::string Includes(const std::string& dir) {
    return "Include " + dir + "/crs-setup.conf\n" + "Include " + dir + "/000_*.conf\n" +
           "Include " + dir + "/01_xog_rbl.conf\n" + "SecAction \"id:88999,phase:1,pass,nolog\"\n" +
           "SecMarker END_RBL\n" + "Include " + dir + "/REQUEST-*.conf\n" + "Include " + dir +
           "/RESPONSE-*.conf\n";
  }
};

TEST_F(RealServersTest, InstalledRulesLoadInApacheAndNginx) {
  LayFeed("/var/quv/data/rules/modsec");
  LayFeed("/var/quv/data/rules/nginx-waf");
  sandbox::LayTree("", {{std::string(kApacheDir) + "/", ""}, {"/var/quv/etc/", ""}});
  sandbox::WriteFile("/var/quv/etc/rules.json", kOverrides);
  ApacheModule("2.9.7", kApacheDir);
  NginxModule("3.0.9", kNginxConfs);

  nginx::Apply(*ctx_);
  apache::Apply(*ctx_);
  EXPECT_EQ(Tasks(), (std::vector<int>{51, 11}));
  EXPECT_TRUE(Logged().empty()) << ::testing::PrintToString(Logged());
  // nginx numbered first; Apache went on from there.
  EXPECT_NE(sandbox::ReadFile(std::string(kNginxRules) + "/000_global_exclude.conf").find("id:91000,"),
            std::string::npos);
  EXPECT_NE(sandbox::ReadFile(std::string(kApacheDir) + "/000_global_exclude.conf").find("id:91003,"),
            std::string::npos);
  // The set writes each action on a line of its own, so the line naming the id holds no phase.
  EXPECT_NE(sandbox::ReadFile(std::string(kApacheDir) + "/000_vhost_exclude.conf")
                .find("noauditlog,ctl:ruleRemovebyID=941100"),
            std::string::npos);
  EXPECT_EQ(sandbox::ReadFile(std::string(kNginxRules) + "/crs-setup.conf").find("SecDefaultAction"),
            std::string::npos);

  sandbox::WriteFile("/etc/apache2/conf-enabled/zib-waf.conf",
                     "<IfModule security2_module>\nSecRuleEngine On\n" + Includes(kApacheDir) +
                         "</IfModule>\n");
  std::string out;
  EXPECT_EQ(sandbox::Run({"apache2ctl", "-t"}, &out), 0) << out;

  sandbox::WriteFile(std::string(kNginxConfs) + "/main.conf",
                     "SecRuleEngine On\n" + Includes(kNginxRules));
  sandbox::WriteFile("/etc/nginx/conf.d/zib-waf.conf",
                     "modsecurity on;\nmodsecurity_rules_file " + std::string(kNginxConfs) +
                         "/main.conf;\n");
  EXPECT_EQ(sandbox::Run({"nginx", "-t"}, &out), 0) << out;

  // The includes are live: a broken generated file fails both tests.
  for (const char* dir : {kApacheDir, kNginxRules}) {
    sandbox::WriteFile(std::string(dir) + "/000_global_exclude.conf", "SecAction phase:1,id:1,nosuchaction\n");
  }
  EXPECT_NE(sandbox::Run({"apache2ctl", "-t"}, &out), 0);
  EXPECT_NE(sandbox::Run({"nginx", "-t"}, &out), 0);

  // The next run puts the files back and then finds everything in place.
  NewRun();
  nginx::Apply(*ctx_);
  apache::Apply(*ctx_);
  EXPECT_EQ(sandbox::Run({"apache2ctl", "-t"}, &out), 0) << out;
  EXPECT_EQ(sandbox::Run({"nginx", "-t"}, &out), 0) << out;
  NewRun();
  nginx::Apply(*ctx_);
  apache::Apply(*ctx_);
  EXPECT_TRUE(Tasks().empty());
}

}  // namespace
}  // namespace rulemanager
