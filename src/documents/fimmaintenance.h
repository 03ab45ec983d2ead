// The FIM maintenance window: a period, set globally or per agent group, in which file-integrity
// alerts of the agents under it are suppressed. Reading a window with its defaults, deciding
// whether it is active, and the HIDS list file naming the agents under an active window. Which
// agents those are, and the rules of windows limited to paths or rule ids, come from two hooks
// that the HIDS manager component installs when its program starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace documents::fimmaintenance {

struct Options {
  bool RecordChanges = false;
  bool ShowIndicator = false;
  bool AutoMerge = false;
  bool LearnMode = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("record_changes", &Options::RecordChanges),
                      Field("show_indicator", &Options::ShowIndicator),
                      Field("auto_merge", &Options::AutoMerge),
                      Field("learn_mode", &Options::LearnMode)};
  }
  bool operator==(const Options&) const = default;
};

struct State {
  bool Enabled = false;
  std::string Since;  // RFC 3339; empty: open
  std::string Until;
  std::string Timezone;  // carried only
  std::string Scope = "fim";
  std::string ScopeKind = "all";  // "all", "paths" or "rules"
  std::vector<std::string> Paths;
  std::vector<std::string> RuleIds;
  fimmaintenance::Options Options{true, true, false, false};
  std::string SetBy;
  std::string Reason;

  static constexpr auto JsonFields();
  bool operator==(const State&) const = default;

  // Enabled, and `now` is neither before Since nor after Until (both inclusive); a bound that is
  // empty or no RFC 3339 time leaves its side open.
  bool IsActive(core::TimePoint now) const;
};

constexpr auto State::JsonFields() {
  using namespace core::json::fields;
  return std::tuple{Field("enabled", &State::Enabled),     Field("since", &State::Since),
                    Field("until", &State::Until),         Field("timezone", &State::Timezone),
                    Field("scope", &State::Scope),         Field("scope_kind", &State::ScopeKind),
                    Field("paths", &State::Paths),         Field("rule_ids", &State::RuleIds),
                    Field("options", &State::Options),     Field("set_by", &State::SetBy),
                    Field("reason", &State::Reason)};
}

// The window of a group ("" or "global": the global window). Never fails: a missing, unreadable
// or malformed document, and a group name that is no plain directory name, give the default
// window, which is not enabled.
State Load(std::string_view group);

// Creates the list directory (0750) and an empty list file (0640) where missing.
core::Status EnsureListStub();

// Under the package lock: the list file rebuilt from the host-name hook's names (sorted, trimmed,
// empty and repeated names dropped), then the rules hook. A hook error is returned; a failing
// host-name hook leaves the list as it was and skips the rules hook. Names holding ":" or a
// control byte cannot stand in the list; they are left out and named in the error returned
// after the rules hook has run.
core::Status RebuildEnforcement();

// The hook slots, empty until the HIDS manager component installs them at program start. A hook
// runs with the package lock held and must not call RebuildEnforcement.
using HostnamesHook = std::function<core::Result<std::vector<std::string>>()>;
using RulesHook = std::function<core::Status()>;
void SetHostnamesHook(HostnamesHook hook);
void SetRulesHook(RulesHook hook);
// Empties both slots, for tests.
void ResetHooksForTest();

}  // namespace documents::fimmaintenance
