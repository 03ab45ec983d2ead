// The installer's start-up of the HIDS manager component: the component's start-up, the agent
// group map from the database client program, the installation state and the HIDS log watcher.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "hids/c_ossec.h"

namespace c_ossec {

inline constexpr const char* kClientKeys = "/var/ossec/etc/client.keys";
inline constexpr const char* kAgentGroupMap = "/var/quv/etc/agent_group_map";
inline constexpr const char* kWdbClient = "/var/quv/bin/wdbclient";
inline constexpr const char* kOssecLog = "/var/ossec/logs/ossec.log";

using TraceFunc = std::function<void(std::string_view message)>;

// The FIM maintenance hooks, then InitZIB with the two log callbacks; the agent group map when
// client.keys exists (its read or the map's failure goes to the error log, level 0); StateUpdate
// between two trace lines; the log watcher when the HIDS log exists. Reports only through the
// callbacks.
void Init(LogFunc error_log, LogFunc debug_log, TraceFunc trace);

// Runs "wdbclient agent-id-name-group" (at most 60 seconds) and writes one "NAME|GROUP" line per
// agent in a group, the manager (id "0") left out, to the agent group map (0644 when new). An
// agent without a group goes to the debug log at level 2. A failed run or write gives
// "c_ossec:InitClientKeysMapFile:error: - %s" and leaves the old map.
core::Status InitClientKeysMapFile(const std::string& map_path = kAgentGroupMap);

// The map lines of the program's output, in order; `not_assigned` gets each agent without a group.
std::vector<std::string> ClientKeysMapLines(const std::vector<std::string>& lines,
                                            const std::function<void(const std::string&)>& not_assigned);

}  // namespace c_ossec
