/*
 * Runs the loaders of a group's small setting files inside a sandbox, where fixed system paths can
 * be written. A test lays a file, calls the loader and compares the value, and for loaders that
 * return a pair also the status. A loader that fails still hands back a usable default, so value
 * and status are checked separately. Rows of one table reuse the same path, so each row has to
 * replace or remove what the row before it left.
 */
#include "hids/c_ossec_group_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/regex.h"
#include "support/sandbox.h"
#include "support/stand_in.h"

using namespace c_ossec;

namespace {

// Adds nothing to the sandbox set-up. fwvalidate below works on two strings and so is tested
// without it.
class GroupFiles : public sandbox::Test {};

// The product file is asked first, then the shared one, then the default iptables. With "nft" and
// "windows" the first word is not recognised, so the second decides. In the "product decides" row
// the shared file says windows, so iptables can only have come from the product file.
TEST_F(GroupFiles, FirewallMappingAndWhiteList) {
  struct Case {
    const char* name;
    std::string product, shared;  // "-" for no file
    std::string want;
  } cases[] = {
      {"ipset with a line end", "ipset\n", "-", "ipset"},
      {"capitals not recognised", "IPSET", "-", "iptables"},
      {"unknown word, shared decides", "nft", "windows", "windows"},
      {"product decides", "iptables", "windows", "iptables"},
      {"neither", "-", "-", "iptables"},
  };
  for (const auto& c : cases) {
    // A "-" row needs the file to be absent, so both directories go before each row is laid.
    std::filesystem::remove_all("/var/quv/etc/agents/web");
    std::filesystem::remove_all("/var/ossec/etc/shared/web");
    if (c.product != "-") sandbox::WriteFile("/var/quv/etc/agents/web/firewall_mapping", c.product);
    if (c.shared != "-") sandbox::WriteFile("/var/ossec/etc/shared/web/firewall_mapping", c.shared);
    EXPECT_EQ(LoadGroupFirewallMapping("web"), c.want) << c.name;
  }
  EXPECT_EQ(LoadGroupFirewallMapping("root"), "iptables");

  // A planted link or FIFO in the shared directory is not read through.
  std::filesystem::remove_all("/var/quv/etc/agents/web");
  std::filesystem::remove_all("/var/ossec/etc/shared/web");
  std::filesystem::create_directories("/var/ossec/etc/shared/web");
  // The link's target holds a valid mapping on purpose: a loader that followed the link would
  // answer windows, not the default.
  sandbox::WriteFile("/root/secret", "windows");
  std::filesystem::create_symlink("/root/secret", "/var/ossec/etc/shared/web/firewall_mapping");
  EXPECT_EQ(LoadGroupFirewallMapping("web"), "iptables");
  // Opening a FIFO for reading normally waits for a writer, so a loader that opened it plainly
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo("/var/ossec/etc/shared/web/active_response_white_list", 0600), 0);
  EXPECT_EQ(LoadGroupActiveResponseWhiteList("web"), (std::pair<std::string, std::vector<std::string>>{"on", {}}));

  struct List {
    std::string text;
    std::string mode;
    std::vector<std::string> ips;
  } lists[] = {
      {"10.0.0.1\n10.0.0.2\n", "on", {"10.0.0.2"}},
      {"", "on", {}},
      {"off\n\n 10.0.0.1 \n\n10.0.0.1\n", "off", {"10.0.0.1", "10.0.0.1"}},
  };
  for (const auto& l : lists) {
    sandbox::WriteFile("/tmp/arwl", l.text);
    EXPECT_EQ(readBypassListFile("/tmp/arwl"), (std::pair{l.mode, l.ips})) << l.text;
  }
}

TEST_F(GroupFiles, AuditdRetentionNightly) {
  // Unlike the firewall mapping, capitals are accepted here and text after the word is ignored. An
  // unknown word gives an empty string.
  struct Case {
    std::string text, want;
  } auditd[] = {{"ON, set by admin\n", "on"}, {"off", "off"}, {"yes", ""}};
  for (const auto& c : auditd) {
    sandbox::WriteFile("/var/ossec/etc/shared/g/auth_logging_active", c.text);
    EXPECT_EQ(groupAuditdPolicyGet("/var/ossec/etc/shared/g"), c.want) << c.text;
  }
  // A missing file gives the same empty string as an unknown word, so a caller cannot tell the two
  // apart.
  EXPECT_EQ(groupAuditdPolicyGet("/var/ossec/etc/shared/none"), "");

  // An unknown unit is an error, while a number without a unit quietly gives the default. In both
  // cases the 3 is dropped with the rest and no half-filled policy comes back.
  struct RP {
    std::string text;
    TRetentionPolicy want;
    std::string error;
  } rps[] = {
      {"3 weeks\n", {"yes", "3", "weeks"}, ""},
      {"3 fortnights", {"no", "", "days"}, "invalid unit"},
      {"3", {"no", "", "days"}, ""},
      {"disabled", {"no", "", "days"}, ""},
  };
  for (const auto& r : rps) {
    sandbox::WriteFile("/tmp/rp", r.text);
    auto [p, s] = NewRPFromFile("/tmp/rp");
    EXPECT_EQ(p, r.want) << r.text;
    EXPECT_EQ(s ? "" : s.error().text(), r.error) << r.text;
  }
  // Absence counts as a failure here, although unusable text such as "disabled" does not.
  EXPECT_FALSE(NewRPFromFile("/tmp/none").second);

  // The flags are strings: "true" switches one on, "yes" leaves it off.
  sandbox::WriteFile("/tmp/nuc", R"({"ossec":"true","system_antivirus":"yes"})");
  EXPECT_EQ(NewNUCFromFile("/tmp/nuc").first, (TGroupNightlyUpdateConfig{true, false}));
  // A JSON boolean in place of the string fails the whole read, and the value returned is the
  // default one.
  sandbox::WriteFile("/tmp/nuc", R"({"ossec":true})");
  auto [n, s] = NewNUCFromFile("/tmp/nuc");
  EXPECT_FALSE(s);
  EXPECT_EQ(n, TGroupNightlyUpdateConfig{});
}

TEST_F(GroupFiles, AgentFirewall) {
  const std::string p = "/var/quv/etc/agents/web/agentfw.json";
  std::filesystem::create_directories("/var/quv/etc/agents/web");
  // No file exists yet, so this call builds the default INPUT and OUTPUT policies and writes them
  // out with mode 0600.
  auto [fw, s] = NewAgentFirewallFromJSON(p);
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_EQ(fw.Policies.size(), 2u);
  EXPECT_EQ(fw.Policies[0].Chain, "INPUT");
  EXPECT_EQ(fw.Policies[1].Chain, "OUTPUT");
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto uuid = *core::Regex::Compile("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  EXPECT_TRUE(uuid.Match(fw.Policies[0].ID)) << fw.Policies[0].ID;

  // uuidgen failing: random ids, both policies kept.
  std::filesystem::remove(p);
  // The earlier file has to be gone, or it would be read back and no new ids would be made.
  sandbox::RecordingStandIn uuidgen(sandbox::InstallStandInOnPath("uuidgen", "#!/bin/sh\nexit 1\n"), {.exit = 1});
  auto [fw2, s2] = NewAgentFirewallFromJSON(p);
  ASSERT_EQ(fw2.Policies.size(), 2u);
  EXPECT_TRUE(uuid.Match(fw2.Policies[1].ID)) << fw2.Policies[1].ID;
  EXPECT_TRUE(uuid.Match(RandomUUID()));
  // Eight digits, a dash, four digits and a dash take positions 0 to 13, so 14 is the first digit
  // of the third group, which is the version digit of a random UUID.
  EXPECT_EQ(RandomUUID()[14], '4');

  // An existing file is read, not rewritten.
  sandbox::WriteFile(p, R"({"Rules":[{"id":"r","port":"22"}]})");
  auto [fw3, s3] = NewAgentFirewallFromJSON(p);
  ASSERT_TRUE(s3);
  // The defaults belong to a new file and are not filled into one that has no policies.
  EXPECT_TRUE(fw3.Policies.empty());
  ASSERT_EQ(fw3.Rules.size(), 1u);
  EXPECT_EQ(sandbox::ReadFile(p), R"({"Rules":[{"id":"r","port":"22"}]})");

  // The parent directory does not exist, so the status is a failure, yet the default policies
  // still come back.
  auto [fw4, s4] = NewAgentFirewallFromJSON("/var/quv/etc/agents/missing/agentfw.json");
  EXPECT_FALSE(s4);
  EXPECT_EQ(fw4.Policies.size(), 2u);

  AgentFirewall f;
  EXPECT_TRUE(f.PolicyAdd("a", "INPUT", "drop"));
  EXPECT_EQ(f.PolicyAdd("a", "INPUT", "drop").error().text(), "duplicate policy");
  // A new id is used from here on, so the duplicate check cannot answer before the check under
  // test.
  EXPECT_EQ(f.PolicyAdd("b", "input", "drop").error().text(), "invalid chain");
  EXPECT_EQ(f.PolicyAdd("b", "INPUT", "allow").error().text(), "invalid policy");
}

TEST(FwValidate, Table) {
  // Ports run from 1 to 65535, alone or as one range with both ends given. "+22" is there because
  // common number parsers accept a sign. A trailing semicolon leaves an empty address and fails
  // the list, words are matched by case, and an unknown field name is refused.
  struct Case {
    const char* field;
    const char* value;
    bool want;
  } cases[] = {
      {"port", "0", false},         {"port", "65536", false},       {"port", "1-2-3", false},
      {"port", "22-", false},       {"port", "1-65535", true},      {"port", "any", true},
      {"port", "+22", false},       {"ips", "any", true},           {"ips", "10.0.0.0/8;192.168.1.1", true},
      {"ips", "0.0.0.0", false},    {"ips", "10.0.0.1;", false},    {"ips", "host", false},
      {"log", "yes", true},         {"chain", "FORWARD", true},     {"action", "reject", true},
      {"protocol", "TCP", false},   {"direction", "out", true},     {"rule_line", "rule", true},
      {"policy_line", "default", true}, {"other", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fwvalidate(c.field, c.value), c.want) << c.field << " " << c.value;
}

}  // namespace
