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

// Once per process: every group's FIM documents normalised and written back (JSON and line form)
// and merged, one syscheck section per OS, into the group's agent.conf. Files whose bytes would
// not change are left alone; failures are logged and the next document or group follows.
void FimParityBootCheck();
// Lets the next FimParityBootCheck act again, for tests.
void ResetFimParityForTest();

}  // namespace c_ossec
