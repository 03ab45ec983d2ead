// The product's FIM policy documents as the manager's syscheck section.
#pragma once

#include <string>
#include <string_view>

#include "documents/fileintegrity.h"
#include "hids/c_ossec_typedef_syscheck.h"

namespace c_ossec {

// With `use_settings`, a disable value "yes" gives a section that only disables syscheck, and a
// report-changes value "yes" turns auto-ignore off and new-file alerts on.
c_ossec_typedef::TConfigSyscheck fimToSyscheck(const documents::fileintegrity::FIM& fim, bool use_settings,
                                               std::string_view disable, std::string_view report_changes);

bool IsRegistryPath(std::string_view path);

}  // namespace c_ossec
