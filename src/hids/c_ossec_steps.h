// The check run as a table: one row per step in the run's order, each with its gate, the debug
// tag logged after it and a function of the run. Steps other topics build are declared here and
// defined in their topic files. A test may put a recording double in a row.
#pragma once

#include <string>
#include <vector>

#include "hids/c_ossec_check.h"

namespace c_ossec {

enum class Gate {
  kAlways,        // every installed run
  kServer,        // a server installation
  kServerV42Fix,  // a server of version 4.2.0 or later, in fix mode
  kOther,         // an agent, hybrid or untyped installation
  kV42Fix,        // version 4.2.0 or later, in fix mode
  kFix,           // fix mode
};

using StepFunc = void (*)(TScanRun& run);

struct TScanStep {
  const char* name;
  Gate gate;
  const char* tag;  // logged after the step as "c_ossec:changes_made:<tag>:<mark>"; null: none
  StepFunc run;
};

// The run's rows, in order. Mutable for tests; the run reads it at each call.
std::vector<TScanStep>& ScanSteps();
// The table as the run ships it.
std::vector<TScanStep> DefaultScanSteps();

// --- Steps of this topic (c_ossec_scan.cpp) ---
void stepHousekeeping(TScanRun& run);   // _test_SqliteDB, _test_Timezone, _test_database_output
void stepOptionsDigest(TScanRun& run);  // the daemon tuning file's digest before its rebuild
void stepRulesApply(TScanRun& run);     // the HIDS rules in fix mode with a configuration
void stepGlobal(TScanRun& run);         // scan_global
void stepMysql(TScanRun& run);          // _test_Mysql
void stepClient(TScanRun& run);         // the client section and the server address test
void stepOptionsChanged(TScanRun& run); // the digest again: a change sets the mark
void stepNothing(TScanRun& run);        // a row that only logs its tag

// --- Steps of other topics ---
void FimParityBootCheck(TScanRun& run);
void scanSyscheck(TScanRun& run);
void scan_active_response(TScanRun& run);
void scanHubLocalFile(TScanRun& run);
void scanSyslog(TScanRun& run);
void ScanAgents(TScanRun& run);
void scanNotify(TScanRun& run);
void scanRootcheck(TScanRun& run);
void scanOssecAgentIgnore(TScanRun& run);
void scanFimMaintenance(TScanRun& run);
void scanAuth(TScanRun& run);
void scanVulnerabilityDetector(TScanRun& run);
void scanClusterd(TScanRun& run);
void scanIntegrationVirustotal(TScanRun& run);
void scanIntegrationSlack(TScanRun& run);
void scanGlacierArchive(TScanRun& run);
void scanInternalOptions(TScanRun& run);
void scanWodle(TScanRun& run);
void stepDataSourcesApply(TScanRun& run);
void scanRulesSection(TScanRun& run);
void scanSca(TScanRun& run);

}  // namespace c_ossec
