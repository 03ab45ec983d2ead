// Steps of the check run whose topics are not built yet: each does nothing until its topic
// file takes its body.
#include "hids/c_ossec_steps.h"

namespace c_ossec {

void scanSyscheck(TScanRun&) {}
void ScanAgents(TScanRun&) {}
void scanNotify(TScanRun&) {}
void scanRootcheck(TScanRun&) {}
void scanFimMaintenance(TScanRun&) {}
void scanRulesSection(TScanRun&) {}
void scanSca(TScanRun&) {}

}  // namespace c_ossec
