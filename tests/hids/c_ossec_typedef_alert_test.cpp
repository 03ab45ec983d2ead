// The alert record read from a manager's alert line: every nesting level reaches its member.
#include "hids/c_ossec_typedef_alert.h"

#include <gtest/gtest.h>

namespace {

using c_ossec_typedef::ReadAlert;
using c_ossec_typedef::TAlert;

// One alert is parsed once and the expectations then walk the record. Several keys land in members
// with other names, such as web in QuvWeb, type in TypeString and parent_cwd in ParentCwd, so a
// renamed key or a skipped level shows up here.
TEST(TAlert, ReadsTheManagersFields) {
  // The line breaks inside the raw string fall between JSON tokens, where they count as
  // whitespace. The srcip at the top and the one under data carry different addresses so that the
  // two levels cannot be mixed up unnoticed, and the unknown key must not make the read fail.
  const char* line = R"({"timestamp":"2026-12-25T10:00:00.000+0000","id":"1703.42",
    "rule":{"level":10,"description":"sshd: brute force","id":"5712","firedtimes":8,"mail":true,
      "groups":["syslog","sshd"],"pci_dss":["11.4"],"gpg13":["7.1"],"gdpr":["IV_35.7.d"],
      "mitre":{"id":["T1110"],"tactic":["Credential Access"],"technique":["Brute Force"]}},
    "agent":{"id":"001","name":"web1","ip":"10.0.0.5"},"manager":{"name":"hub"},
    "syscheck":{"path":"/etc/passwd","inode_after":1234,"audit":{"user":{"id":"0","name":"root"},
      "process":{"id":"77","ppid":"1","parent_cwd":"/"},"effective_user":{"name":"root"}}},
    "web":{"rule_blocked":true},"location":"/var/log/auth.log","full_log":"Failed password",
    "srcip":"203.0.113.9","user":"root","waf":{"rule_id":"1"},"reporter_ip":"r",
    "ui_display_type":"u","unknown":{"deep":[1,2]},
    "data":{"srcip":"198.51.100.1","srcuser":"bob","type":"t","malware":{"scanid":"s"},
      "oscap":{"scan":{"benchmark":{"id":"b"},"profile":{"title":"p"}},"check":{"oval":{"id":"o"}}},
      "vulnerability":{"cve":"CVE-1","cvss":{"cvss2":{"vector":{"attack_vector":"network"},
        "base_score":"5"},"cvss3":{"base_score":"7"}},"package":{"generated_cpe":"cpe"}},
      "sca":{"scan_id":"9","check":{"file":["/a","/b"],"directory":["/d"]}},
      "win":{"system":{"eventID":"4625","providerName":"p"},"eventdata":{"ipAddress":"192.0.2.1",
        "logonType":"3"}}}})";
  TAlert a;
  // Stops the test on failure, since the checks below would then only look at an unfilled record.
  ASSERT_TRUE(ReadAlert(line, a));
  EXPECT_EQ(a.Timestamp, "2026-12-25T10:00:00.000+0000");
  EXPECT_EQ(a.Rule.Level, 10);
  EXPECT_EQ(a.Rule.FiredTimes, 8);
  EXPECT_TRUE(a.Rule.Mail);
  // The parentheses keep the comma inside the braces from splitting the macro's arguments; the
  // one-element lists below do without them.
  EXPECT_EQ(a.Rule.Groups, (std::vector<std::string>{"syslog", "sshd"}));
  EXPECT_EQ(a.Rule.PCI_DSS, std::vector<std::string>{"11.4"});
  EXPECT_EQ(a.Rule.GPG13, std::vector<std::string>{"7.1"});
  EXPECT_EQ(a.Rule.GDPR, std::vector<std::string>{"IV_35.7.d"});
  EXPECT_EQ(a.Rule.Mitre.Technique, std::vector<std::string>{"Brute Force"});
  EXPECT_EQ(a.Agent.Ip, "10.0.0.5");
  EXPECT_EQ(a.Manager.Name, "hub");
  EXPECT_EQ(a.Syscheck.Inode_after, 1234);
  EXPECT_EQ(a.Syscheck.Audit.User.Name, "root");
  EXPECT_EQ(a.Syscheck.Audit.Process.PPID, "1");
  EXPECT_EQ(a.Syscheck.Audit.Process.ParentCwd, "/");
  EXPECT_EQ(a.Syscheck.Audit.EffectiveUser.Name, "root");
  EXPECT_TRUE(a.QuvWeb.RuleBlocked);
  EXPECT_EQ(a.Src_ip, "203.0.113.9");
  EXPECT_EQ(a.Waf.Rule_id, "1");
  EXPECT_EQ(a.ReporterIp, "r");
  EXPECT_EQ(a.UIDisplayType, "u");
  EXPECT_FALSE(a.IsReallyLocal);
  EXPECT_EQ(a.Data.TypeString, "t");
  EXPECT_EQ(a.Data.Malware.ScanId, "s");
  EXPECT_EQ(a.Data.Oscap.Scan.Profile.Title, "p");
  EXPECT_EQ(a.Data.Oscap.Check.Oval.Id, "o");
  EXPECT_EQ(a.Data.Vulnerability.Cvss.Cvss2.Vector.AttackVector, "network");
  EXPECT_EQ(a.Data.Vulnerability.Cvss.Cvss3.BaseScore, "7");
  EXPECT_EQ(a.Data.Vulnerability.Package.GeneratedCPE, "cpe");
  EXPECT_EQ(a.Data.Sca.Check.File, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(a.Data.Win.System.EventID, "4625");
  EXPECT_EQ(a.Data.Win.EventData.IPAddress, "192.0.2.1");
  EXPECT_EQ(a.Data.Win.EventData.LogonType, "3");
}

// Each row is valid JSON holding one value of the wrong type, and nothing is converted: "10" is
// not taken as 10, a bare string is not taken as a list of one, 1.5 does not fit the integer inode
// and 0 is no boolean. The last row has an array as its root.
TEST(TAlert, WrongTypesFail) {
  for (const char* line :
       {R"({"rule":{"level":"10"}})", R"({"rule":{"pci_dss":"11.4"}})", R"({"rule":{"gdpr":[1]}})",
        R"({"syscheck":{"inode_after":1.5}})", R"({"data":{"sca":{"check":{"file":"/a"}}}})",
        R"({"web":{"ip_disallowed":0}})", R"([])"}) {
    TAlert a;
    EXPECT_FALSE(ReadAlert(line, a)) << line;
  }
}

}  // namespace
