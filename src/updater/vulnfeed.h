// The vulnerability feed's databases moved from the staging directory into the scanner's data
// directory, and the scanner's managed configuration deployed.
#pragma once

#include "core/error.h"
#include "core/protocol.h"

namespace zib {

// The 15 database names, in the order they are moved.
extern const char* const kFeedDatabases[15];

// Moves each staged database that is a regular file (a link or directory is skipped) into
// "/var/lib/vuls", owned vuls:vuls, mode 0644, following no link; then the final check. The
// first failure ends it; files moved before it stay moved.
core::Status installVulnerabilityFeedArtifacts(protocol::Interaction& context);

// The optional databases ("aix_apar.db", then "solaris_cpu.db") in "/var/lib/vuls": a missing one
// is logged and ends the check without error; a directory or an empty file fails; a present one
// gets mode 0644 and is logged with its size.
core::Status finalizeVulnerabilityFeedStaging(protocol::Interaction& context);

// DeployManagedToml; a failure is only logged ("error:vulsconfig:%s").
void vulsConfigToml(protocol::Interaction& context);

// The reason of a failed no-follow change of owner or mode, as "is a symbolic link" or the
// system's text; empty on success.
std::string ChownNoFollowReason(const char* path, const char* user_group);
std::string ChmodNoFollowReason(const char* path, mode_t mode);

}  // namespace zib
