// The log sources of a group's agents: the localfile templates merged into the Linux and Windows
// blocks of its agent configuration, and the three exclusion lists (the settings' exclusions,
// the user's exclusion file, the suppression file), which the manager's own localfile check uses
// too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hids/c_ossec_groups.h"
#include "hids/c_ossec_typedef_agentconf.h"
#include "hids/c_ossec_typedef_localfile.h"

namespace c_ossec {

inline constexpr const char* kLocalfileHubExcludes = "/var/quv/etc/agents/localfile.hub.excludes";
inline constexpr const char* kLocalfileDefaults = "/var/quv/data/templates/localfile-defaults";

std::vector<std::string> configLocalfileExceptions();
// The group's exclusion file (manager off) or the manager's (the directory is then ignored).
std::vector<std::string> LocalfileUserExcludes(const std::string& product_dir, bool manager);
std::optional<std::string> localfileSuppressPath(const std::string& group, bool manager);
std::vector<std::string> LocalfileSuppressedIdentities(const std::string& group, bool manager);
c_ossec_typedef::TConfigLocalFiles loadLocalfiles(const std::string& path);
std::string localfileEntryIdentity(const c_ossec_typedef::TConfigLocalFile& entry);

// Merges the group's and the product's templates into the Linux and Windows blocks and removes
// the group's excluded entries; writes the group's agent.conf when a block changed. Failures are
// logged.
void configAgentLocalFileApplyTemplate(c_ossec_typedef::TAgentConfigs& config, const TAgentGroup& group);

}  // namespace c_ossec
