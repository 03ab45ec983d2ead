// The FIM maintenance window: loading with defaults, activity at a time, the list stub, and the
// rebuild through the hooks.
#include "documents/fimmaintenance.h"

#include <string>

#include <gtest/gtest.h>

#include "documents/fimmaintenance_double.h"
#include "documents/paths.h"
#include "documents/test_util.h"
#include "support/sandbox.h"

namespace documents::fimmaintenance {
namespace {

using documents::testing::Exists;
using documents::testing::ModeOf;

// Runs the maintenance window code against files in a sandbox. Window tests lay JSON and read it
// through Load, or fill a State by hand and ask IsActive about a fixed instant built by At, whose
// text must parse. Rebuild tests program a HookDouble, call RebuildEnforcement, then compare the
// list file and the call counts. The hook slots live outside the fixture, so they have to be
// emptied between tests.
core::TimePoint At(const char* text) { return *core::ParseRFC3339(text); }

class FimMaintenanceTest : public sandbox::Test {
 protected:
  // A HookDouble local to a test body is already gone here; this reset covers hooks that a test
  // would install without it.
  void TearDown() override { ResetHooksForTest(); }
};

TEST_F(FimMaintenanceTest, LoadFindsTheGlobalAndGroupWindows) {
  sandbox::WriteFile(paths::kGlobalFimMaintenance, R"({"enabled":true,"reason":"global"})");
  sandbox::WriteFile("/var/quv/etc/agents/web/fim_maintenance.json", R"({"enabled":true,"reason":"web"})");
  EXPECT_EQ(Load("").Reason, "global");
  EXPECT_EQ(Load("global").Reason, "global");
  EXPECT_EQ(Load("web").Reason, "web");
  // Names that are no plain directory name never leave the agents' directory.
  sandbox::WriteFile("/var/quv/etc/fim_maintenance.json", R"({"enabled":true,"reason":"up"})");
  // ".." would reach the "up" file laid above, so an empty State proves the refusal. The length 5
  // keeps the NUL inside the last name; cut at the NUL it would be "web", whose file exists.
  for (const std::string& name : std::vector<std::string>{"..", ".", "web/..", "../etc", std::string("web\0x", 5)})
    EXPECT_EQ(Load(name), State{}) << name;
}

TEST_F(FimMaintenanceTest, LoadDefaults) {
  const State defaults{};
  EXPECT_FALSE(defaults.Enabled);
  EXPECT_EQ(defaults.Scope, "fim");
  EXPECT_EQ(defaults.ScopeKind, "all");
  EXPECT_EQ(defaults.Options, (Options{true, true, false, false}));
  EXPECT_EQ(Load("nogroup"), defaults);
  sandbox::WriteFile(paths::kGlobalFimMaintenance, "{not json");
  EXPECT_EQ(Load(""), defaults);

  // An empty scope and null paths count as not given, so the defaults stay.
  sandbox::WriteFile(paths::kGlobalFimMaintenance, R"({"enabled":true,"scope":"","paths":null})");
  State only_enabled = Load("");
  State want = defaults;
  want.Enabled = true;
  EXPECT_EQ(only_enabled, want);

  sandbox::WriteFile(paths::kGlobalFimMaintenance,
                     R"({"enabled":true,"scope_kind":"paths","paths":["/etc"],"options":{"learn_mode":true}})");
  State learn = Load("");
  // With learn_mode as the sole key, the two options that default to true come out false.
  EXPECT_EQ(learn.Options, (Options{false, false, false, true}));
  EXPECT_EQ(learn.ScopeKind, "paths");
  EXPECT_EQ(learn.Paths, std::vector<std::string>{"/etc"});
}

TEST(FimMaintenanceWindow, IsActive) {
  const core::TimePoint now = At("2024-06-01T12:00:00Z");
  struct Case {
    bool enabled;
    std::string since, until;
    bool active;
  };
  // Both ends are inclusive: an Until equal to now is still active, one second earlier is not.
  // Texts that don't parse set no bound. 13:00+02:00 is 11:00Z, already past at noon.
  const std::vector<Case> cases = {
      {true, "2024-06-01T13:00:00Z", "", false},
      {true, "yesterday", "", true},
      {true, "2024-06-01T11:00:00Z", "2024-06-01T12:00:00Z", true},
      {true, "2024-06-01T12:00:00Z", "2024-06-01T11:59:59Z", false},
      {true, "", "2024-06-01T13:00:00+02:00", false},
      {true, "2024-06-01T11:00:00.25Z", "not a time", true},
      {false, "2024-06-01T11:00:00Z", "2024-06-01T13:00:00Z", false},
  };
  for (const Case& c : cases) {
    State s;
    s.Enabled = c.enabled;
    s.Since = c.since;
    s.Until = c.until;
    EXPECT_EQ(s.IsActive(now), c.active) << c.since << " .. " << c.until;
  }
}

TEST_F(FimMaintenanceTest, ListStubIsCreatedOnceAndLeftAlone) {
  ASSERT_TRUE(EnsureListStub());
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "");
  EXPECT_EQ(ModeOf(paths::kFimMaintenanceList), 0640u);
  sandbox::WriteFile(paths::kFimMaintenanceList, "web1:\n", 0600);
  ASSERT_TRUE(EnsureListStub());
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "web1:\n");
}

TEST_F(FimMaintenanceTest, RebuildWritesSortedTrimmedNamesAndRunsTheRulesHook) {
  testing::HookDouble hooks;
  hooks.hostnames = {"web1", " web1", "", "db2"};
  ASSERT_TRUE(RebuildEnforcement());
  // Names are ordered before the trim: " web1" starts with a blank, which sorts ahead of "d", so
  // web1 precedes db2. The repeat and the empty name drop out.
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "web1:\ndb2:\n");
  EXPECT_EQ(hooks.rules_calls, 1);

  hooks.hostnames = {};
  ASSERT_TRUE(RebuildEnforcement());
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "");

  hooks.rules_error = "rules failed";
  auto failed = RebuildEnforcement();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "rules failed");
}

TEST_F(FimMaintenanceTest, FailingHostnameHookLeavesTheListAndSkipsTheRules) {
  testing::HookDouble hooks;
  sandbox::WriteFile(paths::kFimMaintenanceList, "old:\n", 0640);
  // Host names come first; without them the old list must stay in force.
  hooks.hostnames_error = "no agents";
  auto got = RebuildEnforcement();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no agents");
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "old:\n");
  EXPECT_EQ(hooks.rules_calls, 0);
}

TEST_F(FimMaintenanceTest, NamesThatWouldBreakTheListAreLeftOutAndNamed) {
  testing::HookDouble hooks;
  hooks.hostnames = {"web1", "evil\nroot", "a:b", "db2"};
  auto got = RebuildEnforcement();
  ASSERT_FALSE(got);
  // A colon ends a name in the list and a newline starts another entry. The good names are still
  // written and the rules hook still runs, although the result is an error.
  EXPECT_EQ(got.error().text(), std::string("host names left out of ") + paths::kFimMaintenanceList +
                                    R"(: ["a:b" "evil\nroot"])");
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "db2:\nweb1:\n");
  EXPECT_EQ(hooks.rules_calls, 1);
}

TEST_F(FimMaintenanceTest, WithoutHooksTheListIsEmpty) {
  ASSERT_TRUE(RebuildEnforcement());
  EXPECT_TRUE(Exists(paths::kFimMaintenanceList));
  EXPECT_EQ(sandbox::ReadFile(paths::kFimMaintenanceList), "");
}

}  // namespace
}  // namespace documents::fimmaintenance
