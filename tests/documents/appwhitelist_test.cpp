// The application-control policy: defaults, normalisation of rules and the older lists, the
// settings, and both line forms.
#include "documents/appwhitelist.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/test_util.h"
#include "support/sandbox.h"

namespace documents::appwhitelist {
namespace {

// Policy JSON goes in through New, and the resulting Policy is followed out through its JSON form,
// the shared line text and the AppLocker line text. Loading fills in default settings, normalises
// rule fields and turns the older allow and deny lists into rules. A rule whose value was rejected
// stays in Rules but gets no line in either text. The 64 letters here pass the hash check, which
// wants exactly 64 hexadecimal digits.
const std::string kHash(64, 'a');

class PolicyTest : public sandbox::Test {
 protected:
  Policy Load(const std::string& json) {
    const std::string path = sandbox::ScratchDir() + "/appwhitelist.json";
    sandbox::WriteFile(path, json);
    auto got = New(path);
    EXPECT_FALSE(got.Err) << json;
    return got.Value.value_or(Policy{});
  }
};

TEST_F(PolicyTest, MissingOrNullFileIsTheDefaultPolicy) {
  const std::string dir = sandbox::ScratchDir();
  auto missing = New(dir + "/none.json");
  ASSERT_TRUE(missing.Value);
  EXPECT_FALSE(missing.Err);
  EXPECT_EQ(missing.Value->Settings.size(), 4u);
  // A JSON null, even with white space around it, counts as no document and gives the same four
  // default settings as a missing file.
  EXPECT_EQ(Load(" null\n").Settings, missing.Value->Settings);

  // A file of no bytes is not valid JSON, so unlike null it is an error and does not pass for the
  // defaults.
  sandbox::WriteFile(dir + "/empty.json", "");
  auto empty = New(dir + "/empty.json");
  EXPECT_TRUE(empty.Err);
  // The tree makes dir.json a directory: the path exists but cannot be read as a file, so New
  // returns an error and no policy at all.
  sandbox::LayTree(dir + "/dir.json", {{"x", ""}});
  auto unreadable = New(dir + "/dir.json");
  EXPECT_TRUE(unreadable.Err);
  EXPECT_FALSE(unreadable.Value);
}

TEST_F(PolicyTest, OlderListsBecomeRules) {
  Policy p = Load(R"({"allow":["/usr/bin/a"],"deny":["/tmp/x"]})");
  ASSERT_EQ(p.Rules.size(), 2u);
  EXPECT_EQ(p.Rules[0], (Rule{"allow", "path", "/usr/bin/a", "", ""}));
  EXPECT_EQ(p.Rules[1], (Rule{"deny", "path", "/tmp/x", "", ""}));
  EXPECT_EQ(p.Allow, std::vector<std::string>{"/usr/bin/a"});
  EXPECT_EQ(p.Deny, std::vector<std::string>{"/tmp/x"});
  // Rules come first in their own order, then the settings sorted by key. The defaults are spelled
  // out although the document named none of them.
  EXPECT_EQ(p.SharedText(),
            "# action,kind,value[,extra]\n"
            "allow,path,/usr/bin/a\n"
            "deny,path,/tmp/x\n"
            "setting,enable,false\n"
            "setting,mode,permissive\n"
            "setting,trust_file,true\n"
            "setting,trust_rpm,true\n");

  // With rules present the older lists only mirror the path rules.
  Policy q = Load(R"({"rules":[{"action":"deny","type":"path","path":"/bin/x"}],"allow":["/gone"]})");
  EXPECT_TRUE(q.Allow.empty());
  EXPECT_EQ(q.Deny, std::vector<std::string>{"/bin/x"});
}

TEST(PolicyFields, Normalisers) {
  EXPECT_EQ(normalizeAction("Block"), "deny");
  EXPECT_EQ(normalizeAction(" ALLOW "), "allow");
  // An empty action becomes deny, so a rule that lost its action cannot end up allowing something.
  EXPECT_EQ(normalizeAction(""), "deny");
  EXPECT_EQ(normalizeType("MIME"), "ftype");
  EXPECT_EQ(normalizeType(" hash"), "hash");
  EXPECT_EQ(normalizeType("glob"), "path");
  // The prefix is dropped before the length is checked: 66 characters become 64, then lower case.
  // One digit short, or a letter past f, gives an empty string.
  EXPECT_EQ(normalizeHash("0x" + std::string(64, 'A')), std::string(64, 'a'));
  EXPECT_EQ(normalizeHash(std::string(63, 'a')), "");
  EXPECT_EQ(normalizeHash(std::string(64, 'g')), "");
  // A comma would add a column to the line form, so the whole value is rejected rather than
  // trimmed down. Control bytes such as 0x7f fare the same, while UTF-8 bytes above 0x7f pass.
  EXPECT_EQ(sanitizeField(" /a,b "), "");
  EXPECT_EQ(sanitizeField("/a\x7f"), "");
  EXPECT_EQ(sanitizeField(" /usr/bin/\xc3\xa9 "), "/usr/bin/\xc3\xa9");
}

TEST_F(PolicyTest, BothLineForms) {
  Policy p = Load(R"({"rules":[
      {"action":"allow","type":"mime","ftype":"application/x-executable"},
      {"action":"allow","type":"hash","hash":")" + kHash + R"(","path":" /opt/app "},
      {"action":"deny","type":"path","path":"/tmp/a,b"},
      {"action":"deny","type":"hash","hash":"123"}],
    "settings":{"enable":"TRUE"," Mode ":" Enforcing ","enforcement_mode":"x"},
    "imported_trust":[{"hash":")" + kHash + R"("},{"path":"/x","hash":"bad"}]})");
  // All four rules are kept, but the path with a comma and the three-digit hash were emptied. That
  // leaves two rules that can be printed, and no path for Deny to mirror.
  EXPECT_EQ(p.Rules.size(), 4u);
  EXPECT_TRUE(p.Deny.empty());
  EXPECT_EQ(p.ImportedTrust.size(), 1u);
  // The imported hash has no path, so its line gets a generated one ending in 16 characters of the
  // hash. Setting keys are trimmed but keep their case, and "Mode" sorts before "enable" because
  // capitals come first in byte order. The AppLocker text below leaves out the ftype rule and
  // trust_rpm, and replaces the given enforcement_mode "x" with a computed value on its last line.
  EXPECT_EQ(p.SharedText(),
            "# action,kind,value[,extra]\n"
            "allow,ftype,application/x-executable\n"
            "allow,hash," + kHash + ",/opt/app\n"
            "allow,hash," + kHash + ",/var/ossec/var/run/quv-import-aaaaaaaaaaaaaaaa\n"
            "setting,Mode,Enforcing\n"
            "setting,enable,TRUE\n"
            "setting,enforcement_mode,x\n"
            "setting,mode,permissive\n"
            "setting,trust_file,true\n"
            "setting,trust_rpm,true\n");
  // " Mode " is a key of its own: the default "mode" decides, so audit only.
  EXPECT_EQ(p.SharedAppLockerText(),
            "# applocker-policy \xE2\x80\x94 QUV Application Control (Windows AppLocker)\n"
            "# action,kind,value[,extra]\n"
            "allow,hash," + kHash + ",/opt/app\n"
            "allow,hash," + kHash + ",C:\\ProgramData\\Kestavon\\quv-import-aaaaaaaaaaaaaaaa\n"
            "setting,Mode,Enforcing\n"
            "setting,enable,TRUE\n"
            "setting,mode,permissive\n"
            "setting,trust_file,true\n"
            "setting,enforcement_mode,AuditOnly\n");

  const std::string dir = sandbox::ScratchDir();
  ASSERT_TRUE(p.Write(dir + "/out.json"));
  // The JSON form keeps the two emptied rules, written without their path or hash key, so the
  // number of rules survives a write even though the line forms skip them.
  EXPECT_EQ(sandbox::ReadFile(dir + "/out.json"),
            R"({"rules":[{"action":"allow","type":"ftype","ftype":"application/x-executable"},)"
            R"({"action":"allow","type":"hash","path":"/opt/app","hash":")" + kHash + R"("},)"
            R"({"action":"deny","type":"path"},{"action":"deny","type":"hash"}],"allow":[],"deny":[],)"
            R"("settings":{"Mode":"Enforcing","enable":"TRUE","enforcement_mode":"x","mode":"permissive",)"
            R"("trust_file":"true","trust_rpm":"true"},"imported_trust":[{"hash":")" + kHash + R"("}]})");
  ASSERT_TRUE(p.WriteShared(dir + "/fapolicyd-policy"));
  EXPECT_EQ(sandbox::ReadFile(dir + "/fapolicyd-policy"), p.SharedText());
  EXPECT_EQ(documents::testing::ModeOf(dir + "/fapolicyd-policy"), 0644u);
}

TEST(PolicyMode, EnforcementMode) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::string want;
  };
  // Enable must be "true" and mode "enforcing", both compared without regard to case or outer
  // spaces. "yes" does not count as true, so the second case is not configured in spite of its
  // mode.
  const std::vector<Case> cases = {
      {{{"enable", "TRUE"}, {"mode", " Enforcing "}}, "Enabled"},
      {{{"enable", "yes"}, {"mode", "enforcing"}}, "NotConfigured"},
      {{{"enable", "true"}, {"mode", "permissive"}}, "AuditOnly"},
      {{}, "NotConfigured"},
  };
  for (const Case& c : cases) {
    Policy p;
    p.Settings = c.settings;
    EXPECT_EQ(p.AppLockerEnforcementMode(), c.want);
    // Asking for the mode also adds missing defaults to Settings. Two given keys replace two of
    // the four defaults, 2 + 4 - 2 = 4; with none given it is 0 + 4 - 0 = 4.
    EXPECT_EQ(p.Settings.size(), c.settings.size() + 4 - std::min<std::size_t>(c.settings.size(), 2));
  }
}

}  // namespace
}  // namespace documents::appwhitelist
