// The sca section: aligned with the shipped template (plus the host's CIS policy on Red Hat and
// CentOS), enabled by a setting.
#pragma once

#include <string_view>

#include "hids/c_ossec_check.h"
#include "hids/c_ossec_typedef_monitoring.h"
#include "sysinfo/system.h"

namespace c_ossec {

inline constexpr const char* kScaTemplate = "/var/quv/data/templates/template.ossec.sca.xml";

// The section aligned with the template, then enabled "yes" for a HIDS_SCA_MODULE of "yes" or
// "on" and "no" otherwise. True when the section's values differ from those it had.
bool ApplySca(c_ossec_typedef::TConfigSca& live, const c_ossec_typedef::TConfigSca& tmpl,
              const sysinfo::system::OS* os, std::string_view module);

// Reads the template first: a failed read leaves the document as read.
void scanSca(TScanRun& run);

}  // namespace c_ossec
