#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c_ossec_section_scan_fixture.h"
#include "hids/c_ossec_syslog.h"
#include "support/sandbox.h"

using namespace c_ossec;
using c_ossec_typedef::TConfigRemote;
using c_ossec_typedef::TConfigSyslogOutput;

namespace {

TConfigRemote Remote(std::string connection, std::string port, std::vector<std::string> allowed = {},
                     std::vector<std::string> denied = {}) {
  TConfigRemote r;
  r.Connection = std::move(connection);
  r.Port = std::move(port);
  r.AllowedIPs = std::move(allowed);
  r.DenyIPs = std::move(denied);
  return r;
}

TEST(MergeRemoteConfig, Table) {
  const TConfigRemote secure_a = Remote("secure", "1514", {"10.0.0.0/8"});
  const TConfigRemote secure_b = Remote("secure", "1515");
  const TConfigRemote sys_1 = Remote("syslog", "514", {"192.0.2.1"});
  const TConfigRemote sys_2 = Remote("syslog", "515");
  TConfigRemote bare_secure;
  bare_secure.Connection = "secure";
  struct Case {
    const char* what;
    std::vector<TConfigRemote> current, built;
    bool server, fix;
    std::vector<TConfigRemote> merged;
    bool changed;
  } cases[] = {
      {"same lists", {secure_a, sys_1}, {sys_1}, true, true, {secure_a, sys_1}, false},
      {"the file's secure entry wins over the overrides'", {secure_a}, {secure_b, sys_1}, true, true,
       {secure_a, sys_1}, true},
      {"the overrides' secure entry when the file has none", {sys_1}, {sys_2, secure_b}, true, false,
       {secure_b, sys_2}, true},
      {"the file's other entries are dropped", {secure_a, sys_1, sys_2}, {sys_2}, true, true, {secure_a, sys_2}, true},
      {"no secure entry anywhere, server in fix mode", {}, {sys_1}, true, true, {bare_secure, sys_1}, true},
      {"no secure entry anywhere, same list", {sys_1}, {sys_1}, true, true, {bare_secure, sys_1}, true},
      {"no secure entry, report mode", {sys_1}, {sys_1}, true, false, {sys_1}, false},
      {"no secure entry, not a server", {sys_1}, {sys_1}, false, true, {sys_1}, false},
      {"an allowed address revoked", {secure_a, Remote("syslog", "514", {"192.0.2.1", "192.0.2.2"})},
       {sys_1}, true, true, {secure_a, sys_1}, true},
      {"an allowed address added", {secure_a, sys_1}, {Remote("syslog", "514", {"192.0.2.1", "192.0.2.2"})},
       true, true, {secure_a, Remote("syslog", "514", {"192.0.2.1", "192.0.2.2"})}, true},
      {"a denied address revoked", {secure_a, Remote("syslog", "514", {}, {"198.51.100.1"})},
       {Remote("syslog", "514")}, true, true, {secure_a, Remote("syslog", "514")}, true},
      {"addresses in another order", {secure_a, Remote("syslog", "514", {"a", "b"})},
       {Remote("syslog", "514", {"b", "a"})}, true, true, {secure_a, Remote("syslog", "514", {"b", "a"})}, false},
      {"entries in another order", {secure_a, sys_1, sys_2}, {sys_2, sys_1}, true, true,
       {secure_a, sys_2, sys_1}, true},
  };
  for (const Case& c : cases) {
    TRemoteMerge m = mergeRemoteConfig(c.current, c.built, c.server, c.fix);
    EXPECT_EQ(m.merged, c.merged) << c.what;
    EXPECT_EQ(m.changed, c.changed) << c.what;
  }
}

documents::rulesuser::AlertsOutput Alert(std::string server, std::string level, std::vector<std::string> groups = {}) {
  documents::rulesuser::AlertsOutput a;
  a.Server = std::move(server);
  a.Port = "514";
  a.Level = std::move(level);
  a.Groups = std::move(groups);
  a.RuleType = "ignored";
  a.SettingType = "G";
  return a;
}

TEST(SyslogOutputs, BuiltFromTheOverrides) {
  auto built = SyslogOutputsFromOverrides(
      {Alert("a", "any", {"sshd", "web"}), Alert("b", "0"), Alert("c", "7", {"one"}), Alert("d", "")});
  ASSERT_TRUE(built.refused.empty());
  ASSERT_EQ(built.entries.size(), 4u);
  EXPECT_EQ(built.entries[0].Level, "1");
  EXPECT_EQ(built.entries[0].Group, "sshd|web");
  EXPECT_EQ(built.entries[1].Level, "1");
  EXPECT_EQ(built.entries[2].Level, "7");
  EXPECT_EQ(built.entries[2].Group, "one");
  EXPECT_EQ(built.entries[3].Level, "");
  EXPECT_EQ(built.entries[3].Port, "514");

  const auto& e = built.entries;
  EXPECT_FALSE(SyslogOutputChanged(e, e));
  EXPECT_FALSE(SyslogOutputChanged({e[3], e[2], e[1], e[0]}, e));
  EXPECT_TRUE(SyslogOutputChanged(e, {e[0], e[1], e[2]}));
  EXPECT_TRUE(SyslogOutputChanged({e[0], e[0], e[1], e[2]}, e));
  TConfigSyslogOutput other = e[3];
  other.Format = "json";
  EXPECT_TRUE(SyslogOutputChanged({e[0], e[1], e[2], other}, e));
}

TEST(SyslogOutputs, RefusedValuesNameSectionEntryAndField) {
  auto bad_alert = Alert("ok", "3");
  bad_alert.Location = "a</location><x>";
  auto outputs = SyslogOutputsFromOverrides({Alert("ok", "3"), bad_alert});
  ASSERT_EQ(outputs.refused.size(), 1u);
  EXPECT_EQ(outputs.refused[0],
            "syslog_output entry 1: location: value not allowed in ossec.conf: syslog_output.location");

  documents::rulesuser::Syslog s;
  s.RuleType = "syslog";
  s.IpsAllowed = {"192.0.2.1", "192.0.2.2\n"};
  documents::rulesuser::Syslog p;
  p.Port = "514\x7f";
  auto remotes = RemotesFromOverrides({s, p});
  ASSERT_EQ(remotes.refused.size(), 2u);
  EXPECT_EQ(remotes.refused[0], "remote entry 0: allowed-ips: value not allowed in ossec.conf: remote.allowed-ips");
  EXPECT_EQ(remotes.refused[1], "remote entry 1: port: value not allowed in ossec.conf: remote.port");
}

const std::string kRules = "/var/quv/etc/rules.json";

class SyslogScan : public section_scan::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    state = {};
    state.Server = true;
  }
  void Run(bool fix) { Fixture::Run(scanSyslog, fix); }
};

const std::string kFile =
    "<ossec_config>\n"
    "  <remote>\n"
    "    <connection>secure</connection>\n"
    "    <port>1514</port>\n"
    "  </remote>\n"
    "  <remote>\n"
    "    <connection>syslog</connection>\n"
    "    <port>514</port>\n"
    "    <allowed-ips>192.0.2.1</allowed-ips>\n"
    "  </remote>\n"
    "  <syslog_output>\n"
    "    <server>192.0.2.50</server>\n"
    "    <level>1</level>\n"
    "  </syslog_output>\n"
    "</ossec_config>\n";

const std::string kOverrides =
    R"({"syslog": [{"setting_type": "G", "rule_type": "syslog", "port": "514", "protocol": "", )"
    R"("ips_allowed": ["192.0.2.1"], "ips_denied": []}],)"
    R"( "alerts_output": [{"server": "192.0.2.50", "level": "any"}]})";

TEST_F(SyslogScan, MatchingOverridesChangeNothing) {
  Lay(kFile);
  sandbox::WriteFile(kRules, kOverrides);
  Run(true);
  EXPECT_FALSE(mark);
  EXPECT_EQ(Written(), kFile);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SyslogScan, ChangedOverridesRebuildBothLists) {
  Lay(kFile);
  sandbox::WriteFile(kRules,
                     R"({"syslog": [{"rule_type": "syslog", "port": "514", "ips_allowed": []}],)"
                     R"( "alerts_output": [{"server": "192.0.2.50", "level": "any"},)"
                     R"( {"server": "192.0.2.51", "level": "5", "groups": ["sshd", "web"]}]})");
  Run(true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(Written(),
            "<ossec_config>\n"
            "  <remote>\n"
            "    <connection>secure</connection>\n"
            "    <port>1514</port>\n"
            "  </remote>\n"
            "  <remote>\n"
            "    <connection>syslog</connection>\n"
            "    <port>514</port>\n"
            "  </remote>\n"
            "  <syslog_output>\n"
            "    <server>192.0.2.50</server>\n"
            "    <level>1</level>\n"
            "  </syslog_output>\n"
            "  <syslog_output>\n"
            "    <server>192.0.2.51</server>\n"
            "    <level>5</level>\n"
            "    <group>sshd|web</group>\n"
            "  </syslog_output>\n"
            "</ossec_config>\n");
}

TEST_F(SyslogScan, RefusedEntryLeavesItsListAsRead) {
  Lay(kFile);
  sandbox::WriteFile(kRules,
                     R"({"syslog": [{"rule_type": "syslog", "port": "514</port><x>"}],)"
                     R"( "alerts_output": [{"server": "192.0.2.50", "level": "3"}]})");
  Run(true);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "0:c_ossec.scanSyslog:error:remote entry 0: port: value not allowed in ossec.conf: remote.port"});
  ASSERT_EQ(config.Remote.size(), 2u);
  EXPECT_EQ(config.Remote[1].AllowedIPs, std::vector<std::string>{"192.0.2.1"});
  // The other list is rebuilt all the same.
  EXPECT_TRUE(mark);
  ASSERT_EQ(config.SysLogOutput.size(), 1u);
  EXPECT_EQ(config.SysLogOutput[0].Level, "3");
  EXPECT_TRUE(Written().find("<level>3</level>") != std::string::npos);

  Lay(kFile);
  sandbox::WriteFile(kRules, R"({"alerts_output": [{"server": "a\nb"}]})");
  Run(true);
  EXPECT_EQ(errors, std::vector<std::string>{"0:c_ossec.scanSyslog:error:syslog_output entry 0: server: value not "
                                             "allowed in ossec.conf: syslog_output.server"});
  ASSERT_EQ(config.SysLogOutput.size(), 1u);
  EXPECT_EQ(config.SysLogOutput[0].Server, "192.0.2.50");
}

TEST_F(SyslogScan, UnreadableOverridesEndSilently) {
  for (const char* text : {"", "{"}) {
    Lay(kFile);
    if (*text) sandbox::WriteFile(kRules, text);
    Run(true);
    EXPECT_FALSE(mark) << text;
    EXPECT_TRUE(errors.empty()) << text;
    EXPECT_EQ(Written(), kFile) << text;
  }
}

TEST_F(SyslogScan, EmptyOverridesOnAServerWithoutSecureEntry) {
  Lay("<ossec_config>\n  <remote>\n    <connection>syslog</connection>\n  </remote>\n</ossec_config>\n");
  sandbox::WriteFile(kRules, "{}");
  Run(false);
  EXPECT_TRUE(mark);  // the syslog entry goes; outside fix mode no secure entry is added
  EXPECT_TRUE(config.Remote.empty());
  Lay("<ossec_config>\n  <remote>\n    <connection>syslog</connection>\n  </remote>\n</ossec_config>\n");
  Run(true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(Written(), "<ossec_config>\n  <remote>\n    <connection>secure</connection>\n  </remote>\n</ossec_config>\n");
}

}  // namespace
