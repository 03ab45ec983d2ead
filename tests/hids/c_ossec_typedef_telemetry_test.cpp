/*
 * Checks the conversion of an exec auditing policy into the telemetry record written to the
 * configuration, and the sorting of filter rules into its lists. The first test varies the
 * policy's switches; the second feeds rules straight to the list builder, then through a policy,
 * to show how an error in the rules affects each path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hids/c_ossec_typedef_telemetry.h"

using namespace c_ossec_typedef;
using documents::execauditing::FilterCondition;
using documents::execauditing::FilterRule;

namespace {

// Builds a simple rule. Action and Conditions keep their defaults, so compound rules are put
// together by hand in the test.
FilterRule Rule(std::string kind, std::string field, std::string match, std::string value) {
  FilterRule r;
  r.Kind = std::move(kind);
  r.Field = std::move(field);
  r.MatchType = std::move(match);
  r.Value = std::move(value);
  return r;
}

// Exec is normalised, so "YES " gives "yes", and a value of "no" yields no record at all. The
// other two switches differ: "Yes" for containers_only is kept as written, while mode loses its
// outer blanks but must match in lower case, so "CAPTURE_ONLY" gives an empty mode.
TEST(Telemetry, PolicyConversion) {
  struct Case {
    const char* what;
    TExecAuditingPolicy policy;
    bool present;
    std::string exec, containers_only, mode;
  };
  auto policy = [](std::string exec, std::string containers, std::string mode) {
    TExecAuditingPolicy p;
    p.Exec = std::move(exec);
    p.ContainersOnly = std::move(containers);
    p.Mode = std::move(mode);
    p.MaxEps = "50";
    return p;
  };
  const Case cases[] = {
      {"exec off", policy("no", "yes", ""), false, "", "", ""},
      {"exec in capitals with a blank", policy("YES ", "", ""), true, "yes", "", ""},
      {"containers_only Yes kept as written", policy("yes", "Yes", ""), true, "yes", "Yes", ""},
      {"containers_only no emptied", policy("yes", "no", ""), true, "yes", "", ""},
      {"mode capture_only", policy("yes", "", " capture_only "), true, "yes", "", "capture_only"},
      {"mode in capitals gives none", policy("yes", "", "CAPTURE_ONLY"), true, "yes", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = c.policy.ToRuntimeTelemetryXML();
    ASSERT_EQ(t.has_value(), c.present);
    // The record is absent for a policy that is off, and the checks below dereference it.
    if (!t) continue;
    EXPECT_EQ(t->Exec, c.exec);
    EXPECT_EQ(t->ContainersOnly, c.containers_only);
    EXPECT_EQ(t->Mode, c.mode);
    EXPECT_EQ(t->MaxEps, "50");
  }
}

TEST(Telemetry, RulesToLists) {
  // The conditions name comm twice, with "sshd" and then "bash", to show which value remains.
  FilterRule compound;
  compound.Kind = "rule";
  compound.Action = "capture";
  compound.Conditions = {{"comm", "", "sshd"}, {"tty", "sregex", "pts"}, {"comm", "", "bash"}, {"pid", "", "1"}};
  auto lists = RuntimeTelemetryFromFilterRulesWithLog(
      {Rule("ignore", "comm", "", "cron"), Rule("ignore_regex", "cmdline", "", "^/usr"),
       Rule("capture", "filename", "sregex", "x"), Rule("capture_regex", "comm", "", "y"), compound});
  // Error is a status that tests true on success, so this asserts that there was no error.
  ASSERT_TRUE(lists.Error);
  ASSERT_EQ(lists.Ignores.size(), 1u);
  EXPECT_EQ(lists.Ignores[0].Field, "comm");
  EXPECT_EQ(lists.Ignores[0].Value, "cron");
  ASSERT_EQ(lists.IgnoreRegexes.size(), 1u);
  // The rule gave no match type; the regex kind supplies "sregex" by itself.
  EXPECT_EQ(lists.IgnoreRegexes[0].Type, "sregex");
  ASSERT_EQ(lists.Captures.size(), 1u);
  EXPECT_EQ(lists.Captures[0].Type, "sregex");
  ASSERT_EQ(lists.CaptureRegexes.size(), 1u);
  ASSERT_EQ(lists.CompoundRules.size(), 1u);
  EXPECT_EQ(lists.CompoundRules[0].Action, "capture");
  EXPECT_EQ(lists.CompoundRules[0].Comm, "bash");  // the later condition wins
  EXPECT_EQ(lists.CompoundRules[0].Tty, "pts");
  // An error: all lists empty, the error given; the policy then comes without lists.
  lists = RuntimeTelemetryFromFilterRulesWithLog({Rule("ignore", "comm", "", "a"), Rule("odd", "", "", "")});
  ASSERT_FALSE(lists.Error);
  EXPECT_TRUE(lists.Ignores.empty());
  // The policy swallows the error: its record is still produced, only with its lists empty, even
  // though the first rule was valid. Removing the odd rule brings that same ignore entry back.
  TExecAuditingPolicy p;
  p.Exec = "yes";
  p.Rules = {Rule("ignore", "comm", "", "a"), Rule("odd", "", "", "")};
  auto t = p.ToRuntimeTelemetryXML();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->Ignores.empty());
  p.Rules = {Rule("ignore", "comm", "", "a")};
  t = p.ToRuntimeTelemetryXML();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Ignores.size(), 1u);
}

}  // namespace
