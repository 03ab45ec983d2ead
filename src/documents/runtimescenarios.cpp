/*
 * Combines a built-in scenario catalog with the user's stored choices and renders the result as
 * JSON values. Load reads the stored document: a missing one yields the catalog defaults, while a
 * parsed one is topped up by EnsureCatalogDefaults. WebResponse works on whichever Config results,
 * including one whose optional members are unset.
 */
#include "documents/runtimescenarios.h"

#include "core/path.h"

namespace documents::runtimescenarios {

// The ids are the keys of Config's scenario map, so renaming one detaches the state users stored
// under the old id.
std::vector<CatalogEntry> Catalog() {
  using execauditing::ScenarioIgnore;
  // Short form for entries with one rule id and no ignores; entries that need more are written out
  // in full.
  const auto entry = [](const char* id, int rule, bool on) {
    return CatalogEntry{id, {rule}, "", false, on, {}};
  };
  std::vector<CatalogEntry> out = {
      entry("rv_rev_shell", 100501, true),
      entry("rv_curl_pipe", 100502, true),
      CatalogEntry{"rv_container_shell",
                   {100503},
                   "kubernetes_node",
                   true,
                   true,
                   {ScenarioIgnore("comm", "prefix", "kubelet"),
                    ScenarioIgnore("cgroup_path", "regex", "kubepods.*pause")}},
      entry("rv_ssh_lateral", 100504, true),
      entry("rv_nc_socat", 100505, true),
      entry("rv_tmp_exec", 100506, true),
      entry("rv_b64_exec", 100507, true),
      entry("rv_privesc_chain", 100508, true),
      CatalogEntry{"rv_kubectl_admin",
                   {100509},
                   "kubernetes_node",
                   true,
                   true,
                   {ScenarioIgnore("parent_comm", "prefix", "kubelet")}},
      entry("rv_credential_dump", 100510, true),
      entry("rv_web_shell", 100511, true),
      entry("rv_suspicious_download", 100512, true),
      entry("rv_exe_deleted", 100513, true),
      entry("rv_name_mismatch", 100514, false),
      entry("rv_environ_empty", 100515, false),
      entry("rv_hash_ioc", 100516, false),
  };
  return out;
}

Config DefaultConfig() {
  Config c;
  c.Scenarios.emplace();
  for (const CatalogEntry& e : Catalog()) (*c.Scenarios)[e.ID] = ScenarioState{e.EnabledDefault};
  return c;
}

// Unset members become empty containers, and a set one is left alone because emplace on it would
// discard its contents.
void Config::EnsureCatalogDefaults() {
  if (!Scenarios) Scenarios.emplace();
  if (!CustomScenarios) CustomScenarios.emplace();
  if (!CustomOverrides) CustomOverrides.emplace();
  // Emplace keeps an existing key: a stored rv_tmp_exec that is off stays off although the catalog
  // has it on, and a missing rv_hash_ioc is added as off.
  for (const CatalogEntry& e : Catalog()) Scenarios->emplace(e.ID, ScenarioState{e.EnabledDefault});
}

// The three keys are present even when a member is unset; its value is then an empty object or
// array.
std::map<std::string, core::json::Value> Config::WebResponse() const {
  using core::json::Value;
  Value::Object scenarios;
  if (Scenarios)
    for (const auto& [id, state] : *Scenarios) scenarios[id] = Value(Value::Object{{"enabled", state.Enabled}});
  Value::Array custom;
  if (CustomScenarios) {
    // Fields are listed by hand, so a new one stays out of the response until it is added here.
    // The "custom" flag is a constant, not stored state.
    for (const CustomScenario& c : *CustomScenarios) {
      custom.emplace_back(Value::Object{{"id", c.ID},
                                        {"name", c.Name},
                                        {"tagline", c.Tagline},
                                        {"description", c.Description},
                                        {"category", c.Category},
                                        {"severity", c.Severity},
                                        {"enabled", c.Enabled},
                                        {"rule_id", c.RuleID},
                                        {"level", c.Level},
                                        {"pattern_field", c.PatternField},
                                        {"pattern", c.Pattern},
                                        {"custom", true}});
    }
  }
  Value::Object overrides;
  if (CustomOverrides)
    for (const auto& [key, value] : *CustomOverrides) overrides.emplace(key, value);
  return {{"scenarios", Value(std::move(scenarios))},
          {"custom_scenarios", Value(std::move(custom))},
          {"custom_overrides", Value(std::move(overrides))}};
}

WithError<Config> Load(const std::string& dir) {
  const std::string path = core::Join({dir, "runtime-scenarios.json"});
  DocumentText read = ReadDocument(path);
  if (!read.Text) {
    // Absence counts as a normal first state, without an error. Other read failures return an
    // empty Config with the error, not the defaults.
    if (read.missing) return {DefaultConfig(), std::nullopt};
    return {Config{}, read.Text.error()};
  }
  Config c;
  // A failed parse may leave c partly filled, so a fresh Config is returned instead.
  if (auto parsed = core::json::Read(*read.Text, c); !parsed)
    return {Config{}, core::Wrap(parsed.error(), path)};
  // Runs after parsing so that stored states are already in place and only the gaps are filled.
  c.EnsureCatalogDefaults();
  return {std::move(c), std::nullopt};
}

}  // namespace documents::runtimescenarios
