// Runtime scenarios: the catalogue, loading with its defaults, and the console's map.
#include "documents/runtimescenarios.h"

#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace documents::runtimescenarios {
namespace {

// Loads scenario settings from a directory and compares the resulting Config, and the map it gives
// the console, with expected JSON. Load adds the catalogue's default states to whatever the
// document stores, and WebResponse then renders the merged result. Expected values are parsed with
// this helper, so comparisons are between JSON values and not between texts, and spacing in the
// literals does not matter.
core::json::Value Json(std::string_view text) {
  core::json::Value v;
  EXPECT_TRUE(core::json::Read(text, v)) << text;
  return v;
}

class ScenariosTest : public sandbox::Test {
 protected:
  // Load takes the directory and finds runtime-scenarios.json in it by itself, so the file name
  // here has to match exactly.
  WithError<Config> LoadText(const std::string& json) {
    sandbox::WriteFile(sandbox::ScratchDir() + "/g/runtime-scenarios.json", json);
    return Load(sandbox::ScratchDir() + "/g");
  }
};

TEST(Catalog, EntriesAndIndependentCopies) {
  auto first = Catalog();
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(first[2].ID, "rv_container_shell");
  EXPECT_TRUE(first[2].RequiresKubernetes);
  ASSERT_EQ(first[2].Ignores.size(), 2u);
  // Position matters in these checks: the exact "comm" match comes before the regular expression
  // rule.
  EXPECT_EQ(first[2].Ignores[0], (execauditing::FilterRule{.Kind = "ignore", .Field = "comm", .Value = "kubelet"}));
  EXPECT_EQ(first[2].Ignores[1].Kind, "ignore_regex");
  EXPECT_EQ(first[2].Ignores[1].MatchType, "sregex");
  EXPECT_EQ(first[15].RuleIDs, std::vector<int>{100516});
  // Changing the returned list must not reach the next caller, so the second call still has the
  // original first ID.
  first[0].ID = "changed";
  EXPECT_EQ(Catalog()[0].ID, "rv_rev_shell");
}

TEST_F(ScenariosTest, MissingAndEmptyDocumentGiveTheCatalogueDefaults) {
  auto missing = Load(sandbox::ScratchDir() + "/none");
  // A missing document is a normal state here, not an error.
  EXPECT_FALSE(missing.Err);
  auto empty = LoadText("{}");
  EXPECT_FALSE(empty.Err);
  for (const Config* c : {&missing.Value, &empty.Value}) {
    ASSERT_TRUE(c->Scenarios);
    EXPECT_EQ(c->Scenarios->size(), 16u);
    int on = 0;
    // Adds up booleans: 13 of the 16 catalogue scenarios start enabled, and rv_hash_ioc is among
    // the three that do not.
    for (const auto& [id, state] : *c->Scenarios) on += state.Enabled;
    EXPECT_EQ(on, 13);
    EXPECT_FALSE(c->Scenarios->at("rv_hash_ioc").Enabled);
    auto web = c->WebResponse();
    // The console gets an empty list and an empty object even when the Config member is unset, so
    // it need not handle absent keys.
    EXPECT_EQ(web.at("custom_scenarios"), Json("[]"));
    EXPECT_EQ(web.at("custom_overrides"), Json("{}"));
  }
  // The two cases still differ inside Config: no document leaves the optional unset, while "{}"
  // sets it to an empty list.
  EXPECT_FALSE(missing.Value.CustomScenarios);
  EXPECT_TRUE(empty.Value.CustomScenarios && empty.Value.CustomScenarios->empty());
}

TEST_F(ScenariosTest, StoredStatesStayAndCustomScenariosShow) {
  auto got = LoadText(R"({"scenarios":{"rv_rev_shell":{"enabled":false},"my_check":{"enabled":true}},
      "custom_scenarios":[{"id":"c1","name":"N","enabled":true,"rule_id":100900,"level":10,
                           "pattern_field":"cmdline","pattern":"x"}],
      "custom_overrides":{"k":[1,"two"]}})");
  ASSERT_FALSE(got.Err);
  // 16 from the catalogue plus my_check. The stored rv_rev_shell replaces its default state and
  // adds no entry.
  EXPECT_EQ(got.Value.Scenarios->size(), 17u);
  EXPECT_FALSE(got.Value.Scenarios->at("rv_rev_shell").Enabled);
  EXPECT_TRUE(got.Value.Scenarios->at("my_check").Enabled);
  auto web = got.Value.WebResponse();
  EXPECT_EQ(web.size(), 3u);
  ASSERT_TRUE(web.at("scenarios").find("rv_rev_shell"));
  EXPECT_EQ(*web.at("scenarios").find("rv_rev_shell"), Json(R"({"enabled":false})"));
  // Texts absent from the document appear as empty strings, and "custom" is added as true although
  // it was not stored.
  EXPECT_EQ(web.at("custom_scenarios"),
            Json(R"([{"id":"c1","name":"N","tagline":"","description":"",
              "category":"","severity":"","enabled":true,"rule_id":100900,"level":10,
              "pattern_field":"cmdline","pattern":"x","custom":true}])"));
  // Overrides pass through unchanged, mixed value types included.
  EXPECT_EQ(web.at("custom_overrides"), Json(R"({"k":[1,"two"]})"));
}

TEST_F(ScenariosTest, WrongTypesFailTheLoad) {
  auto got = LoadText(R"({"custom_scenarios":[{"id":"c1","rule_id":"100900"}]})");
  EXPECT_TRUE(got.Err);
  // One quoted rule_id rejects the whole document; the id read beside it is not kept.
  EXPECT_EQ(got.Value, Config{});
}

}  // namespace
}  // namespace documents::runtimescenarios
