// Handing product files to the HIDS manager's user, by the system's chown.
#pragma once

#include <string>

#include "core/error.h"

namespace quv_alerting {

// "chown" "-R" "ossec:ossec" path; nothing when no chown is on the search path.
core::Status chownOssecTree(const std::string& path);
// "chown" "ossec:ossec" path; likewise.
core::Status chownOssecFile(const std::string& path);

}  // namespace quv_alerting
