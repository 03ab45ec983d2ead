// The HIDS check-and-repair run: the installation tests, one read of the main configuration, the
// steps of the run table, the housekeeping of side files, and one write of the configuration at
// the end when something changed, queueing the HIDS restart (task 19).
#pragma once

#include "hids/c_ossec_steps.h"

namespace c_ossec {

inline constexpr const char* kServerConf = "/var/ossec/etc/ossec-server.conf";
inline constexpr const char* kInternalOptions = "/var/ossec/etc/internal_options.conf";
inline constexpr const char* kAccesslist = "/var/quv/etc/accesslist.json";
inline constexpr const char* kOssecLocaltime = "/var/ossec/etc/localtime";
inline constexpr const char* kLocaltime = "/etc/localtime";
inline constexpr const char* kExecdDatabase = "/var/ossec/var/execd.sqlite";
inline constexpr const char* kRulesD = "/var/ossec/etc/rules.d/";
inline constexpr int kTaskRestart = 19;

// The whole run. The caller's fix flag is put back on every way out. Without an accesslist reader
// the run ends as on an unreadable accesslist: its clean-up would drop every address.
void Scan(protocol::Interaction& context, const TScanEnv& env);

// The run's view of the component and its neighbours: the installation state and its refresh,
// the MySQL flag, the component's two log callbacks, the accesslist reader, the HIDS rule
// installation and the inventory's database record.
TScanEnv StateScanEnv();

// The run with StateScanEnv().
void Scan(protocol::Interaction& context);

// Installation tests: one line each.
void _test_IsInstalled(TScanRun& run);
void _test_IsRunning(TScanRun& run);
void _test_IsEnabled(TScanRun& run);
void _test_IsConfigured(TScanRun& run);
// Side files, no line.
void _test_Timezone(TScanRun& run);
void _test_SqliteDB(TScanRun& run);
void _test_Mysql(TScanRun& run);
void _test_database_output(TScanRun& run);
// The server address of the client section, in the layout before 4.3 and in the 4.3 layout.
void _test_ServerIP(TScanRun& run);
void _test_ServerIP_43(TScanRun& run);
// root:ossec on the rule files of rules.d, every run.
void RulesDOwners(TScanRun& run);

}  // namespace c_ossec
