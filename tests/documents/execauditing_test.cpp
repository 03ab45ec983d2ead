// Exec auditing: load with normalisation and validation, the shipped rules, and the
// runtime_telemetry elements made from filter rules.
#include "documents/execauditing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/xml.h"
#include "support/sandbox.h"

namespace documents::execauditing {
namespace {

// Exec auditing is followed from its JSON document to the XML elements made from its filter rules.
// Load takes a directory, not a file, and normalises, fills in and validates what it finds in
// exec-auditing.json there. RulesToRuntimeElements then sorts the rules into simple list elements
// and compound rules, and the XML writer prints both. The shipped rules and ScenarioIgnore produce
// the same FilterRule type that the conversion accepts.
class ExecAuditingTest : public sandbox::Test {
 protected:
  WithError<Config> LoadText(const std::string& json) {
    sandbox::WriteFile(sandbox::ScratchDir() + "/g/exec-auditing.json", json);
    return Load(sandbox::ScratchDir() + "/g");
  }
};

TEST_F(ExecAuditingTest, MissingDocumentIsExecOff) {
  auto got = Load(sandbox::ScratchDir() + "/none");
  EXPECT_FALSE(got.Err);
  // Nothing but Exec is set: the other defaults are not filled in while auditing is off.
  EXPECT_EQ(got.Value, Config{.Exec = "no"});
}

TEST_F(ExecAuditingTest, LoadNormalisesAndValidates) {
  // The value is trimmed and lower-cased before it is compared, and it is this "yes" that brings
  // in the defaults for the other fields.
  auto yes = LoadText(R"({"exec":" YES "})");
  ASSERT_FALSE(yes.Err);
  EXPECT_EQ(yes.Value, (Config{.Exec = "yes", .ContainersOnly = "no", .MaxEps = "500", .Profile = "",
                               .ProcessNetwork = "yes", .ProcessExit = "no", .HashExec = "yes",
                               .HashMd5 = "no", .Pipeline = "yes", .SuppressAgent = "yes",
                               .StartupQuietSec = "30"}));

  // Anything other than yes turns into "no". With exec off, max_eps is not checked, so "many" is
  // accepted here and kept as it was, though the same text fails below with exec on.
  auto maybe = LoadText(R"({"exec":"maybe","max_eps":"many","mode":"m"})");
  ASSERT_FALSE(maybe.Err);
  EXPECT_EQ(maybe.Value, (Config{.Exec = "no", .MaxEps = "many", .Mode = "m"}));

  struct Case {
    std::string json;
    std::string error;  // empty: loads
  };
  // The two numeric fields must be whole numbers, so "1.5" fails. Filter rules are checked even
  // when exec is "no", and their kind is compared with its case, which is why "Ignore" is refused.
  const std::vector<Case> cases = {
      {R"({"exec":"yes","max_eps":"many"})", "invalid max_eps"},
      {R"({"exec":"yes","startup_quiet_sec":"1.5"})", "invalid startup_quiet_sec"},
      {R"({"exec":"yes","max_eps":" 250 "})", ""},
      {R"({"exec":"no","rules":[{"kind":"Ignore","field":"comm","value":"x"}]})",
       R"(unsupported filter rule kind "Ignore")"},
      {R"({"exec":"no","rules":[{"kind":"rule"}]})", "compound rule requires conditions"},
  };
  for (const Case& c : cases) {
    auto got = LoadText(c.json);
    if (c.error.empty()) {
      EXPECT_FALSE(got.Err) << c.json;
    } else {
      ASSERT_TRUE(got.Err) << c.json;
      EXPECT_EQ(got.Err->text(), c.error);
      // A failed validation returns an empty Config, without even the exec value that had been
      // read.
      EXPECT_EQ(got.Value, Config{});
    }
  }
  // The check ignores the outer spaces but the stored text keeps them, so code that reads MaxEps
  // must cope with " 250 ".
  EXPECT_EQ(LoadText(R"({"exec":"yes","max_eps":" 250 "})").Value.MaxEps, " 250 ");
  EXPECT_TRUE(LoadText(R"({"exec":1})").Err);
}

TEST_F(ExecAuditingTest, Profiles) {
  auto k8s = LoadText(R"({"exec":"yes","profile":"Kubernetes_Node","containers_only":"no"})");
  EXPECT_EQ(k8s.Value.Profile, "kubernetes_node");
  // This profile overrides an explicit containers_only of "no".
  EXPECT_EQ(k8s.Value.ContainersOnly, "yes");
  EXPECT_EQ(LoadText(R"({"exec":"yes","profile":" SCADA"})").Value.Profile, "scada");
  // An unknown profile is cleared to empty without an error.
  EXPECT_EQ(LoadText(R"({"exec":"yes","profile":"edge"})").Value.Profile, "");
}

TEST(ExecAuditingRules, ShippedRules) {
  auto rules = DefaultShippedRules();
  ASSERT_EQ(rules.size(), 27u);
  // These rules are found by position, so adding or moving a shipped rule ahead of them means
  // updating these indexes as well as the count above.
  for (std::size_t i : {20u, 22u, 25u}) {
    EXPECT_EQ(rules[i].Kind, "ignore_regex");
    EXPECT_EQ(rules[i].Field, "cmdline");
    EXPECT_EQ(rules[i].MatchType, "sregex");
  }
  EXPECT_EQ(rules[22].Value, R"(^/usr/bin/sed -r -e s/\^\[\[:blank:\]\]\*)");
  EXPECT_EQ(rules[0], (FilterRule{.Kind = "ignore", .Field = "comm", .Value = "ossec-"}));
  // Each call must hand out its own list: a change made by one caller may not show up in the next
  // call.
  rules[0].Value = "changed";
  EXPECT_EQ(DefaultShippedRules()[0].Value, "ossec-");
}

TEST(ExecAuditingRules, RuntimeElements) {
  std::vector<FilterRule> rules = {
      {.Kind = ""},
      {.Kind = " ignore ", .Field = " comm ", .MatchType = "SREGEX", .Value = "ossec-"},
      {.Kind = "capture", .Field = "comm", .Value = "nc"},
      {.Kind = "ignore_regex", .Field = "cmdline", .Value = "^a"},
      {.Kind = "capture_regex", .Field = "cmdline", .MatchType = "regex", .Value = "^b"},
      {.Kind = "rule",
       .Conditions = {{"comm", "", "cron"}, {"parent_comm", "sregex", "^sh"}}},
      {.Kind = "rule", .Action = " capture ", .Conditions = {{"comm", "", "x<y"}}},
  };
  // Seven rules give four list elements and two compound ones, because the rule with an empty kind
  // is skipped without an error.
  auto got = RulesToRuntimeElements(rules);
  ASSERT_TRUE(got) << got.error().text();
  // Kind, field and match type are trimmed, and the type is lower-cased. An ignore_regex without a
  // type becomes "sregex", while an explicit "regex" becomes empty, so no type attribute is
  // printed for it.
  EXPECT_EQ(got->Lists, (std::vector<RuntimeTelemetryIgnore>{{"ignore", "comm", "sregex", "ossec-"},
                                                           {"capture", "comm", "", "nc"},
                                                           {"ignore_regex", "cmdline", "sregex", "^a"},
                                                           {"capture_regex", "cmdline", "", "^b"}}));
  ASSERT_EQ(got->Rules.size(), 2u);
  // A compound rule without an action is taken as ignore.
  EXPECT_EQ(got->Rules[0].Action, "ignore");
  EXPECT_EQ(got->Rules[1].Action, "capture");

  core::xml::Writer w;
  // The name passed here does not reach the output: each list element is printed under its own
  // kind, such as ignore or capture_regex.
  for (const auto& e : got->Lists) ASSERT_TRUE(core::xml::Put(w, "ignored name", e));
  for (const auto& r : got->Rules) ASSERT_TRUE(core::xml::Put(w, "rule", r));
  auto text = w.Finish();
  ASSERT_TRUE(text) << text.error().text();
  // Each condition's field becomes an element name and its value becomes escaped text, so "x<y"
  // prints as x&lt;y.
  EXPECT_EQ(*text,
            "<ignore field=\"comm\" type=\"sregex\">ossec-</ignore>\n"
            "<capture field=\"comm\">nc</capture>\n"
            "<ignore_regex field=\"cmdline\" type=\"sregex\">^a</ignore_regex>\n"
            "<capture_regex field=\"cmdline\">^b</capture_regex>\n"
            "<rule action=\"ignore\">\n"
            "  <comm>cron</comm>\n"
            "  <parent_comm type=\"sregex\">^sh</parent_comm>\n"
            "</rule>\n"
            "<rule action=\"capture\">\n"
            "  <comm>x&lt;y</comm>\n"
            "</rule>");
}

TEST(ExecAuditingRules, ConversionErrors) {
  struct Case {
    FilterRule rule;
    std::string error;
  };
  // Values made only of spaces count as missing. Condition fields must be usable as XML names,
  // since they are printed as tags: no spaces, no leading digit, no angle brackets. The last two
  // cases show that a kind is trimmed, then quoted with escapes in the message.
  const std::vector<Case> cases = {
      {{.Kind = "ignore", .Field = "comm", .Value = " "}, "ignore rule requires field and value"},
      {{.Kind = "capture", .Value = "x"}, "ignore rule requires field and value"},
      {{.Kind = "ignore_regex", .Field = "cmdline"}, "regex rule requires field and value"},
      {{.Kind = "rule", .Conditions = {{"comm", "", "a"}, {"parent_comm", "", " "}}},
       "compound rule condition requires field and value"},
      {{.Kind = "rule", .Conditions = {{"a b", "", "x"}}}, R"(compound rule condition has invalid field "a b")"},
      {{.Kind = "rule", .Conditions = {{"1st", "", "x"}}}, R"(compound rule condition has invalid field "1st")"},
      {{.Kind = "rule", .Conditions = {{"x><evil", "", "x"}}},
       R"(compound rule condition has invalid field "x><evil")"},
      {{.Kind = "drop\n"}, R"(unsupported filter rule kind "drop")"},
      {{.Kind = "dr\"op"}, R"(unsupported filter rule kind "dr\"op")"},
  };
  for (const Case& c : cases) {
    // A valid rule goes first to show that one bad rule fails the whole conversion instead of
    // returning the part already converted.
    auto got = RulesToRuntimeElements({{.Kind = "ignore", .Field = "comm", .Value = "ok"}, c.rule});
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
  // An underscore may start a name, and hyphens, dots and digits may follow.
  EXPECT_TRUE(RulesToRuntimeElements({{.Kind = "rule", .Conditions = {{"_a-b.c9", "", "x"}}}}));
}

TEST(ExecAuditingRules, ScenarioIgnore) {
  // "prefix" gives a plain ignore rule with no match type stored; "regex" and "sregex", in either
  // case, give ignore_regex with the type "sregex".
  EXPECT_EQ(ScenarioIgnore("comm", "prefix", "kubelet"),
            (FilterRule{.Kind = "ignore", .Field = "comm", .Value = "kubelet"}));
  EXPECT_EQ(ScenarioIgnore("cgroup_path", "Regex", "kubepods.*pause"),
            (FilterRule{.Kind = "ignore_regex", .Field = "cgroup_path", .MatchType = "sregex",
                        .Value = "kubepods.*pause"}));
  EXPECT_EQ(ScenarioIgnore("comm", "SREGEX", "x").Kind, "ignore_regex");
}

}  // namespace
}  // namespace documents::execauditing
