// The built-in catalogue of runtime detection scenarios and an agent group's scenario
// configuration ("runtime-scenarios.json"): which scenarios are on, the group's own scenarios and
// free-form overrides; and the map the console is given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "documents/document.h"
#include "documents/execauditing.h"

namespace documents::runtimescenarios {

struct ScenarioState {
  bool Enabled = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("enabled", &ScenarioState::Enabled)};
  }
  bool operator==(const ScenarioState&) const = default;
};

struct CustomScenario {
  std::string ID;
  std::string Name;
  std::string Tagline;
  std::string Description;
  std::string Category;
  std::string Severity;
  bool Enabled = false;
  std::int64_t RuleID = 0;
  std::int64_t Level = 0;
  std::string PatternField;
  std::string Pattern;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("id", &CustomScenario::ID),
                      Field("name", &CustomScenario::Name),
                      Field("tagline", &CustomScenario::Tagline, OmitEmpty),
                      Field("description", &CustomScenario::Description, OmitEmpty),
                      Field("category", &CustomScenario::Category, OmitEmpty),
                      Field("severity", &CustomScenario::Severity, OmitEmpty),
                      Field("enabled", &CustomScenario::Enabled),
                      Field("rule_id", &CustomScenario::RuleID),
                      Field("level", &CustomScenario::Level),
                      Field("pattern_field", &CustomScenario::PatternField),
                      Field("pattern", &CustomScenario::Pattern)};
  }
  bool operator==(const CustomScenario&) const = default;
};

struct Config {
  std::optional<std::map<std::string, ScenarioState>> Scenarios;
  std::optional<std::vector<CustomScenario>> CustomScenarios;
  std::optional<std::map<std::string, core::json::Value>> CustomOverrides;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("scenarios", &Config::Scenarios, OmitEmpty),
                      Field("custom_scenarios", &Config::CustomScenarios, OmitEmpty),
                      Field("custom_overrides", &Config::CustomOverrides, OmitEmpty)};
  }
  bool operator==(const Config&) const = default;

  // Absent maps and list become empty; every catalogue id the scenarios lack is added with its
  // default. Stored flags and ids outside the catalogue stay.
  void EnsureCatalogDefaults();
  // The console's map: "scenarios", "custom_scenarios" (each with every key and "custom" true)
  // and "custom_overrides". The configuration stays as it is.
  std::map<std::string, core::json::Value> WebResponse() const;
};

struct CatalogEntry {
  std::string ID;
  std::vector<int> RuleIDs;
  std::string SuggestedProfile;
  bool RequiresKubernetes = false;
  bool EnabledDefault = false;
  std::vector<execauditing::FilterRule> Ignores;
};

// The 16 catalogue entries, a new list on every call.
std::vector<CatalogEntry> Catalog();

// Every catalogue id with its default; no custom scenarios or overrides.
Config DefaultConfig();

// Reads "runtime-scenarios.json" in the directory. A missing file: DefaultConfig() and no error.
// Any other read or decoding failure: an empty Config and the error.
WithError<Config> Load(const std::string& dir);

}  // namespace documents::runtimescenarios
