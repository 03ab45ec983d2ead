// The syscheck section of ossec.conf, rebuilt from the product's file-integrity policy document
// and two settings on every run.
#pragma once

#include <string>

#include "hids/c_ossec_check.h"
#include "hids/c_ossec_typedef_syscheck.h"

namespace c_ossec {

// Why the wanted section may not enter ossec.conf (naming section, entry and field), or empty.
// One refused value keeps the whole section as read: a partial section would watch less.
std::string SyscheckRefusal(const c_ossec_typedef::TConfigSyscheck& wanted);

// The section from the document, with the current prefilter command kept; marks only when the
// comparer finds a difference, but takes the wanted section either way.
void scanSyscheck(TScanRun& run);

}  // namespace c_ossec
