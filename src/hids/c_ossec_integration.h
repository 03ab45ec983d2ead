// One integration entry of ossec.conf (virustotal, slack) from its shipped template and the
// settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hids/c_ossec_auth.h"

namespace c_ossec {

// "template.ossec.<name>.xml" in the templates directory.
std::string IntegrationTemplate(std::string_view name);

// Whether the integration is to be in ossec.conf: HIDS_INTEGRATION_<NAME> is exactly "yes";
// slack never is.
bool IntegrationEnabled(std::string_view name, const SettingFunc& setting);

// Brings the document's integration list in line for one integration: `wanted` is the entry it
// is to hold (none: the integration is off). True when the list changed.
bool ApplyIntegration(std::vector<c_ossec_typedef::TConfigIntegration>& list, std::string_view name,
                      const std::optional<c_ossec_typedef::TConfigIntegration>& wanted);

// The check for one integration; the run's rows call it for virustotal and for slack.
void scanIntegration(TScanRun& run, std::string_view name);

}  // namespace c_ossec
