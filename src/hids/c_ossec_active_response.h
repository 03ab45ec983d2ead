// The active responses: generated from the shipped templates, the settings and the user's
// overrides, never edited in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/rulesuser.h"
#include "hids/c_ossec_check.h"
#include "hids/c_ossec_typedef_templates.h"

namespace c_ossec {

inline constexpr const char* kARTemplate = "/var/quv/data/templates/template.ossec.ar.json";

// Timeout and multiplier: whole-text decimals, else the fallbacks; a multiplier below 1 counts
// as `below_one`; a pair whose timeout times the multiplier cubed does not fit takes the fallbacks.
struct TShun {
  std::int64_t timeout;
  std::int64_t multiplier;
  std::string RepeatedOffenders() const;
};
TShun ShunOf(std::string_view timeout, std::string_view multiplier, TShun fallback, std::int64_t below_one);

struct TARLists {
  std::vector<c_ossec_typedef::TConfigCommand> commands;
  std::vector<c_ossec_typedef::TConfigActiveResponse> active_responses;
  // An override value that may not enter ossec.conf: the lists are then not to be used.
  std::vector<std::string> refused;
};

// The generated command and active-response lists from the templates (in file order), the
// overrides and the settings (read through `setting`; absent is empty).
TARLists BuildActiveResponses(std::vector<c_ossec_typedef::TTemplateAR> templates,
                              std::vector<documents::rulesuser::ActiveResponse> overrides,
                              const std::function<std::string(std::string_view)>& setting, bool agent);

void _test_ARCommands(TScanRun& run, const std::vector<documents::rulesuser::ActiveResponse>& overrides);
void _test_ActiveResponse(TScanRun& run);

}  // namespace c_ossec
