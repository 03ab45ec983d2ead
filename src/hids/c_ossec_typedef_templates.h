// The section templates the checks start from: the active-response template document (a JSON
// list of commands, each with its active responses and the setting that enables it) and the
// readers of the sca and vulnerability-detector section templates. Nothing here writes a file or
// logs.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "hids/c_ossec_typedef_config.h"

namespace c_ossec_typedef {

// One template: a command with its active responses. "key" of an active response fills its
// MatchKey, by which AddAR recognises the entry to replace.
struct TTemplateAR {
  std::string Condition;  // the setting that enables the template
  TConfigCommand Command;
  std::vector<TConfigActiveResponse> ActiveResponses;
  bool operator==(const TTemplateAR&) const = default;

  static constexpr auto JsonFields() {
    using core::json::fields::Field;
    return std::tuple{Field("condition", &TTemplateAR::Condition),
                      Field("command", &TTemplateAR::Command),
                      Field("active_response", &TTemplateAR::ActiveResponses)};
  }

  // Merges one active response: the walk stops at the first entry that IsEqual to it (nothing
  // changes), or whose MatchKey equals its own (two empty keys count as equal) or that
  // IsSameCommandAndRules with it (that entry is replaced by it); otherwise it is appended.
  void AddAR(const TConfigActiveResponse& r);
};

// The template document: one JSON array of templates.
struct TTemplateARs {
  std::vector<TTemplateAR> Templates;
  bool operator==(const TTemplateARs&) const = default;

  // Replaces the list by the file's; a read or decode error is returned and the list is left
  // as it was.
  core::Status FromFile(const std::string& path);
};

// The section template readers: the file must be one element of the section's name ("sca",
// "vulnerability-detector"), read raw into the receiver (which a failed read may leave partly
// filled).
core::Status FromFile(TConfigSca& receiver, const std::string& path);
core::Status FromFile(TConfigVulnerabilityDetector& receiver, const std::string& path);

}  // namespace c_ossec_typedef
