// The rule dispatch: which installers a kind runs, and in which order.
#include "scan/rulemanager.h"

#include <string>

#include <gtest/gtest.h>

#include "rulemanager_fixture.h"

namespace rulemanager {
namespace {

using testing::Exists;

// Calls Apply with a kind string and tells from the generated files, the task numbers and the log
// lines which installers ran; rule ids reveal their order, because numbering continues from one
// installer to the next.
constexpr const char* kOverrides =
    R"({"waf_hids":[{"setting_type":"G","rule_type":"waf","rule_id":"942100","disable":"yes"}]})";

class DispatchTest : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    sandbox::LayTree("", {{"/etc/modsecurity/zib/", ""}, {"/etc/nginx/zib-modsec/rules/", ""}});
    // One override needs one generated id in each server's file, which keeps the expected numbers
    // easy to follow.
    sandbox::WriteFile("/var/quv/etc/rules.json", kOverrides);
    ApacheModule("2.9.7", "/etc/modsecurity/zib");
    NginxModule("3.0.9", "/etc/nginx/zib-modsec");
  }
  static std::string Global(const std::string& dir) {
    return sandbox::ReadFile(dir + "/000_global_exclude.conf");
  }
};

TEST_F(DispatchTest, ModsecRunsNginxThenApache) {
  Apply(*ctx_, "modsec");
  EXPECT_NE(Global("/etc/nginx/zib-modsec/rules").find("id:91000,"), std::string::npos);
  // nginx took 91000 for the same override, so 91001 shows that Apache ran second on a shared
  // counter.
  EXPECT_NE(Global("/etc/modsecurity/zib").find("id:91001,"), std::string::npos);
  EXPECT_EQ(Tasks(), (std::vector<int>{51, 11}));
}

TEST_F(DispatchTest, OnlyInstalledServers) {
  sysinfo::Instance().Nginx->Installed = false;
  Apply(*ctx_, "modsec");
  EXPECT_FALSE(Exists("/etc/nginx/zib-modsec/rules/000_global_exclude.conf"));
  // With nginx skipped, no id is used up before Apache, which now starts at 91000.
  EXPECT_NE(Global("/etc/modsecurity/zib").find("id:91000,"), std::string::npos);
  EXPECT_EQ(Tasks(), std::vector<int>{11});
}

TEST_F(DispatchTest, OtherKinds) {
  // The kind is matched exactly, case included; an unknown one leaves no exclusion file and no log
  // line.
  for (const char* kind : {"", "MODSEC", "waf"}) {
    Apply(*ctx_, kind);
    EXPECT_FALSE(Exists("/etc/modsecurity/zib/000_global_exclude.conf")) << kind;
    EXPECT_TRUE(Logged().empty()) << kind;
  }
  Settings({{"CLAMAV_DatabaseDirectory", ""}});
  Apply(*ctx_, "clamav");
  EXPECT_EQ(Logged(), std::vector<std::string>{
                          "clamav.Apply:error:CLAMAV_DatabaseDirectory is not an absolute path: \"\""});
  // The HIDS installer's result is dropped; its backup shows it ran.
  Apply(*ctx_, "ossec");
  EXPECT_TRUE(Exists("/var/quv/data/backup/ossec/rules.d"));
  EXPECT_TRUE(Tasks().empty());
}

}  // namespace
}  // namespace rulemanager
