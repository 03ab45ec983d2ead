// Steps of the check run whose topics are not built yet: each does nothing until its topic
// file takes its body.
#include "hids/c_ossec_steps.h"

namespace c_ossec {

void scanSyslog(TScanRun&) {}
void scanOssecAgentIgnore(TScanRun&) {}
void scanVulnerabilityDetector(TScanRun&) {}

}  // namespace c_ossec
