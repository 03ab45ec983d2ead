// The rootcheck section: the product ships one fixed section; only its disabled value follows the
// settings.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "hids/c_ossec_check.h"
#include "hids/c_ossec_typedef_monitoring.h"

namespace c_ossec {

// The disabled value for a HIDS_ROOTCHECK_MODULE value: "no" for "yes" and "on", "yes" for "no"
// and "off"; any other value is invalid (false) and keeps rootcheck on ("no").
std::pair<std::string, bool> ExpectedDisabled(std::string_view module);
// The same from the settings, an invalid value logged.
std::string getExpectedDisabledValue(const TScanRun& run);

// The shipped section with that disabled value.
c_ossec_typedef::TConfigRootcheck RootcheckDefaults(std::string disabled);

// A missing section, or one whose disabled value is not the expected one, is replaced whole by
// the shipped section.
void scanRootcheck(TScanRun& run);

}  // namespace c_ossec
