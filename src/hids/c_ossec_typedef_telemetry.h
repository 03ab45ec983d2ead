// The conversion of a group's exec auditing policy into the runtime telemetry section of the
// agents' file-integrity configuration.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "documents/execauditing.h"
#include "hids/c_ossec_typedef_syscheck.h"

namespace c_ossec_typedef {

// The five lists of a runtime telemetry section, and the conversion's error.
struct TRuntimeTelemetryLists {
  std::vector<TConfigRuntimeTelemetryIgnore> Ignores;
  std::vector<TConfigRuntimeTelemetryIgnore> IgnoreRegexes;
  std::vector<TConfigRuntimeTelemetryIgnore> Captures;
  std::vector<TConfigRuntimeTelemetryIgnore> CaptureRegexes;
  std::vector<TConfigRuntimeTelemetryCompoundRule> CompoundRules;
  core::Status Error;
};

// The filter rules as runtime telemetry elements, each list element to the list its name
// gives (others dropped) and each compound rule's known condition fields to their members (a
// later one of a name overwriting an earlier one; the type is not carried). On the conversion's
// error all lists are empty and the error is given.
TRuntimeTelemetryLists RuntimeTelemetryFromFilterRulesWithLog(
    const std::vector<documents::execauditing::FilterRule>& rules);

// A group's exec auditing policy.
struct TExecAuditingPolicy {
  std::string Exec, ContainersOnly, MaxEps, Profile, ProcessNetwork, ProcessExit, HashExec,
      HashMd5, Pipeline, SuppressAgent, StartupQuietSec, Mode;
  std::vector<documents::execauditing::FilterRule> Rules;
  bool operator==(const TExecAuditingPolicy&) const = default;

  static constexpr auto JsonFields() {
    using core::json::fields::Field;
    using T = TExecAuditingPolicy;
    return std::tuple{Field("exec", &T::Exec),
                      Field("containers_only", &T::ContainersOnly),
                      Field("max_eps", &T::MaxEps),
                      Field("profile", &T::Profile),
                      Field("process_network", &T::ProcessNetwork),
                      Field("process_exit", &T::ProcessExit),
                      Field("hash_exec", &T::HashExec),
                      Field("hash_md5", &T::HashMd5),
                      Field("pipeline", &T::Pipeline),
                      Field("suppress_agent", &T::SuppressAgent),
                      Field("startup_quiet_sec", &T::StartupQuietSec),
                      Field("mode", &T::Mode),
                      Field("rules", &T::Rules)};
  }

  // Absent unless exec, trimmed and lower-cased, is "yes". Otherwise exec "yes", the other texts
  // copied (containers_only only when it reads "yes" trimmed and lower-cased), mode only when it
  // is exactly "capture_only" after trimming, and the rules' lists when they convert (on an error
  // the record comes without lists; the generator reports that error itself).
  std::optional<TConfigSyscheckRuntimeTelemetry> ToRuntimeTelemetryXML() const;
};

}  // namespace c_ossec_typedef
