// The exec-auditing policy of an agent group: whether agents report process executions, with
// which options, and the filter rules that ignore or capture executions; the rules shipped with
// the product; and the elements of the agents' runtime_telemetry section made from filter rules.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/xml.h"
#include "documents/document.h"

namespace documents::execauditing {

struct FilterCondition {
  std::string Field{};
  std::string MatchType{};
  std::string Value{};

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{core::json::Field("field", &FilterCondition::Field, OmitEmpty),
                      core::json::Field("match_type", &FilterCondition::MatchType, OmitEmpty),
                      core::json::Field("value", &FilterCondition::Value, OmitEmpty)};
  }
  bool operator==(const FilterCondition&) const = default;
};

struct FilterRule {
  std::string Kind{};  // ignore, capture, ignore_regex, capture_regex or rule
  std::string Field{};
  std::string MatchType{};  // "sregex" marks a pattern
  std::string Value{};
  std::string Action{};  // of a compound rule
  std::vector<FilterCondition> Conditions{};

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{core::json::Field("kind", &FilterRule::Kind, OmitEmpty),
                      core::json::Field("field", &FilterRule::Field, OmitEmpty),
                      core::json::Field("match_type", &FilterRule::MatchType, OmitEmpty),
                      core::json::Field("value", &FilterRule::Value, OmitEmpty),
                      core::json::Field("action", &FilterRule::Action, OmitEmpty),
                      core::json::Field("conditions", &FilterRule::Conditions, OmitEmpty)};
  }
  bool operator==(const FilterRule&) const = default;
};

struct Config {
  std::string Exec{};
  std::string ContainersOnly{};
  std::string MaxEps{};
  std::string Profile{};
  std::string ProcessNetwork{};
  std::string ProcessExit{};
  std::string HashExec{};
  std::string HashMd5{};
  std::string Pipeline{};
  std::string SuppressAgent{};
  std::string StartupQuietSec{};
  std::string Mode{};  // carried unchanged
  std::vector<FilterRule> Rules{};

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("exec", &Config::Exec, OmitEmpty),
                      Field("containers_only", &Config::ContainersOnly, OmitEmpty),
                      Field("max_eps", &Config::MaxEps, OmitEmpty),
                      Field("profile", &Config::Profile, OmitEmpty),
                      Field("process_network", &Config::ProcessNetwork, OmitEmpty),
                      Field("process_exit", &Config::ProcessExit, OmitEmpty),
                      Field("hash_exec", &Config::HashExec, OmitEmpty),
                      Field("hash_md5", &Config::HashMd5, OmitEmpty),
                      Field("pipeline", &Config::Pipeline, OmitEmpty),
                      Field("suppress_agent", &Config::SuppressAgent, OmitEmpty),
                      Field("startup_quiet_sec", &Config::StartupQuietSec, OmitEmpty),
                      Field("mode", &Config::Mode, OmitEmpty),
                      Field("rules", &Config::Rules, OmitEmpty)};
  }
  bool operator==(const Config&) const = default;
};

// A list element of runtime_telemetry: named by the rule kind, with the attributes field and
// type (left out when empty) and the value as its text.
struct RuntimeTelemetryIgnore {
  std::string XMLName{};
  std::string Field{};
  std::string Type{};
  std::string Value{};
  bool operator==(const RuntimeTelemetryIgnore&) const = default;
};

// One condition of a compound rule: an element named by the condition's field.
struct RuntimeTelemetryRuleField {
  std::string XMLName{};
  std::string Type{};
  std::string Value{};
  bool operator==(const RuntimeTelemetryRuleField&) const = default;
};

// A compound rule: the element rule with the attribute action and one child per condition.
struct RuntimeTelemetryCompoundRule {
  std::string Action{};
  std::vector<RuntimeTelemetryRuleField> Fields{};
  bool operator==(const RuntimeTelemetryCompoundRule&) const = default;
};

// Reads "exec-auditing.json" in the directory. A missing file: exec "no" and no error. Any other
// read, decoding or validation failure: an empty Config and the error. Otherwise normalised.
WithError<Config> Load(const std::string& dir);

// The 27 ignore rules shipped with the product, a new list on each call.
std::vector<FilterRule> DefaultShippedRules();

struct RuntimeElements {
  std::vector<RuntimeTelemetryIgnore> Lists{};
  std::vector<RuntimeTelemetryCompoundRule> Rules{};
};
// The rules in order as runtime_telemetry elements; the first error ends the conversion and no
// elements are given.
core::Result<RuntimeElements> RulesToRuntimeElements(const std::vector<FilterRule>& rules);

// The ignore rule of a scenario: ignore_regex with "sregex" for the match types regex and sregex
// (any case), else a plain ignore rule with no match type.
FilterRule ScenarioIgnore(std::string_view field, std::string_view match_type,
                          std::string_view value);

// The internal steps, exposed for their tests.
void normalize(Config& c);
core::Status validate(const Config& c);

}  // namespace documents::execauditing

// The elements are written under their own names, whatever name the caller passes.
template <>
struct core::xml::Codec<documents::execauditing::RuntimeTelemetryIgnore> {
  static core::Status Read(const Node& element, documents::execauditing::RuntimeTelemetryIgnore& v);
  static core::Status Write(Writer& w, std::string_view name,
                            const documents::execauditing::RuntimeTelemetryIgnore& v);
};
template <>
struct core::xml::Codec<documents::execauditing::RuntimeTelemetryRuleField> {
  static core::Status Read(const Node& element,
                           documents::execauditing::RuntimeTelemetryRuleField& v);
  static core::Status Write(Writer& w, std::string_view name,
                            const documents::execauditing::RuntimeTelemetryRuleField& v);
};
template <>
struct core::xml::Fields<documents::execauditing::RuntimeTelemetryCompoundRule> {
  using R = documents::execauditing::RuntimeTelemetryCompoundRule;
  static constexpr auto list =
      std::tuple{core::xml::Attr("action", &R::Action), core::xml::Child("field", &R::Fields)};
};
