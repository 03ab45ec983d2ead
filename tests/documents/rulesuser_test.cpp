// The user's rule overrides: the lookup maps, the active-response normalisation, the lookups, and
// errors that never quote the document (it holds cloud credentials).
#include "documents/rulesuser.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace documents::rulesuser {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Writes small JSON documents to disk, loads them through New and checks the loaded lists, the
// maps built over them and the error text. Loading fills ByRule, and mRule then points into it, so
// lookups show changes in the lists and a copied record needs pointers of its own. A failed load
// still returns a record beside the error, and the tests rely on that record being usable.
class RulesUserTest : public sandbox::Test {
 protected:
  // Goes through a real file because New takes a path. Each call overwrites the same rules.json,
  // so only the latest text is on disk.
  WithError<Rules> LoadText(const std::string& json) {
    const std::string path = sandbox::ScratchDir() + "/rules.json";
    sandbox::WriteFile(path, json);
    return New(path);
  }
};

TEST_F(RulesUserTest, MapsAndLookups) {
  auto got = LoadText(R"({
    "waf_hids":[
      {"setting_type":"G","rule_id":"100","level":"3"},
      {"setting_type":"V","vhost":"a.example","rule_id":"100","disable":"yes"},
      {"setting_type":"V","vhost":"a.example","rule_id":"200"},
      {"setting_type":"V","rule_id":"300"},
      {"setting_type":"GG","rule_id":"400"},
      {"setting_type":"G","rule_id":"100","level":"7"}],
    "by_file":[{"Filename":"web.xml","Enabled":false},{"Filename":"ssh.xml","Enabled":true}],
    "by_decoder":[{"Decoder":"sshd","Enabled":true}],
    "active-response":[{"level":"6","rules_id":["5710"]},{"level":"6","rules_id":[]}],
    "by_rule_file":["old.xml"]})");
  ASSERT_FALSE(got.Err) << got.Err->text();
  Rules& r = got.Value;
  // The outer keys are "a.example" and "_global"; the entry with setting_type "GG" creates no key
  // and lands under neither.
  EXPECT_EQ(r.mRule.size(), 2u);
  ASSERT_TRUE(r.mRule.contains("a.example"));
  EXPECT_EQ(r.mRule["a.example"].size(), 2u);
  EXPECT_EQ(r.mRule["a.example"]["100"]->Disable, "yes");
  // Rules "100" and "300": a "V" entry without a vhost falls back to the global map.
  EXPECT_EQ(r.mRule["_global"].size(), 2u);
  // Two "G" entries share rule 100, and the later one, level "7", replaces level "3" in the map
  // while both stay in ByRule.
  EXPECT_EQ(r.mRule["_global"]["100"]->Level, "7");
  // Compares addresses: the map holds a pointer to element 3 of ByRule, not a copy of it.
  EXPECT_EQ(r.mRule["_global"]["300"], &r.ByRule[3]);

  // The second member tells whether the name was listed, so a disabled file {false, true} differs
  // from an unknown one {false, false}.
  EXPECT_EQ(r.IsFileEnabled("web.xml"), (Found{false, true}));
  EXPECT_EQ(r.IsFileEnabled("ssh.xml"), (Found{true, true}));
  EXPECT_EQ(r.IsFileEnabled("none.xml"), (Found{false, false}));
  EXPECT_EQ(r.IsDecoderEnabled("sshd"), (Found{true, true}));

  // A non-empty rules_id turns level "6" into "0"; with an empty list the level stays as written.
  EXPECT_EQ(r.AR[0].Level, "0");
  EXPECT_EQ(r.AR[1].Level, "6");

  auto global = GetById(r.ByRule, "100");
  // Three entries carry rule 100, but the one bound to a vhost is left out. The other two keep
  // document order, so level "3" comes first.
  ASSERT_EQ(global.size(), 2u);
  EXPECT_EQ(global[0].Level, "3");
  // Rule 200 exists just for a.example, so this lookup finds nothing.
  EXPECT_TRUE(GetById(r.ByRule, "200").empty());

  // A copy looks into its own lists.
  Rules copy = r;
  EXPECT_EQ(copy.mRule["_global"]["300"], &copy.ByRule[3]);
}

TEST_F(RulesUserTest, MissingDocumentIsAnEmptyUsableRecord) {
  auto got = New(sandbox::ScratchDir() + "/none.json");
  EXPECT_TRUE(got.Err);
  EXPECT_TRUE(got.Value.ByRule.empty());
  // The error does not forbid lookups: they answer as for an unlisted name.
  EXPECT_EQ(got.Value.IsFileEnabled("x"), Found{});
}

TEST_F(RulesUserTest, ErrorsNeverQuoteTheCredentials) {
  const std::string secret = "wJalrXUtnFEMI-K7MDENG";
  // Three ways to fail: a missing comma right after the secret, the secret itself where another
  // type is wanted, and the number 12345 in place of a boolean.
  for (const std::string& json : std::vector<std::string>{
       R"({"glacier":[{"secret_key":")" + secret + R"(" "access_key":"x"}]})",
        R"({"glacier":[{"secret_key":")" + secret + R"(","enabled":")" + secret + R"("}]})",
        R"({"glacier":[{"secret_key":")" + secret + R"("}],"by_file":[{"Enabled":)" + "12345" + "}]}"}) {
    auto got = LoadText(json);
    ASSERT_TRUE(got.Err) << json;
    EXPECT_THAT(got.Err->text(), Not(HasSubstr(secret)));
    EXPECT_THAT(got.Err->text(), Not(HasSubstr("12345")));
  }
  // A wrong type elsewhere: the other members are still read.
  auto partly = LoadText(R"({"by_file":[{"Filename":"a.xml","Enabled":"no"}],"by_rule_file":["x.xml"]})");
  ASSERT_TRUE(partly.Err);
  EXPECT_EQ(partly.Value.ByRuleFile, std::vector<std::string>{"x.xml"});
  // The entry with the bad Enabled value is kept too, reachable by its file name.
  EXPECT_TRUE(partly.Value.mFile.contains("a.xml"));
}

}  // namespace
}  // namespace documents::rulesuser
