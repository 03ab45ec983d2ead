// FIM maintenance enforcement on the manager: the two hooks the maintenance package calls in its
// rebuild (the hosts under an active window covering all FIM alerts, and the suppression rules of
// windows limited to paths or rule ids), and the check that keeps the list and rules current.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "hids/c_ossec_check.h"

namespace c_ossec {

inline constexpr const char* kFimMaintenanceRulesFile = "99_zz_xog_fim_maintenance.xml";
inline constexpr const char* kFimMaintenanceRulesGroup = "quv_fim_maintenance_scoped,";
inline constexpr int kFimMaintenanceFirstRuleId = 100481;

// Both hooks run inside the package's rebuild, under its lock, and take no lock themselves; the
// agent listing inside them takes the inventory's lock, then the database client's.
//
// The host-name hook: every agent when the global window is active for all alerts, else the
// agents of each top-level group whose window is, in the order taken, each name once. A failed
// agent or group listing is the error (the package then keeps its list).
core::Result<std::vector<std::string>> collectFimMaintenanceHostnamesAll();
// The rules hook: one rule per host of each active window limited to paths or rule ids, written
// to the rules file (removed when there is none; left alone when its bytes would not change). A
// failed listing is the error and the file stays as it was. Values the rules file cannot hold
// are left out and logged.
core::Status rebuildFimMaintenanceRules();

// The paths trimmed, blank ones and repeats dropped, each quoted as a pattern, joined by "|" in
// first-seen order. A path holding "<" or a control byte cannot stand in the rule and is left
// out; `refused` gets each such path (trimmed).
std::string joinPathMatch(const std::vector<std::string>& paths,
                          const std::function<void(const std::string&)>& refused = {});

// The check "OSSEC FIM maintenance list": the list stub made where missing, the enforcement
// rebuilt in fix mode; one result line.
void scanFimMaintenance(TScanRun& run);

// Fills the maintenance package's two hook slots; later calls do nothing. Made first by the
// component's start-ups.
void InstallFimMaintenanceHooks();
// Empties the slots and lets the next InstallFimMaintenanceHooks fill them again, for tests.
void ResetFimMaintenanceHooksForTest();

}  // namespace c_ossec
