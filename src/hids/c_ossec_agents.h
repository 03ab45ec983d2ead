// The agent inventory: every agent of the HIDS manager's agent database and the manager itself,
// with connection status, last event, HIDS version against the local agent repository, ClamAV
// status and group; the agents of one group through the product's agent-listing program.
// Reads files and other programs' output; writes nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "documents/agentdatabasemap.h"
#include "hids/c_ossec_typedef_agent.h"
#include "hids/wdbclient.h"

namespace c_ossec {

using c_ossec_typedef::TAgent;

inline constexpr const char* kAgentDBMapPath = "/var/quv/data/agent_db_map.json";
inline constexpr const char* kAgentLastPath = "/var/quv/data/agentlast.json";
inline constexpr const char* kWdbClientProgram = "/var/quv/bin/wdbclient";
inline constexpr const char* kRepoRoot = "/var/www/html/channels/quv-hub-repo/";
inline constexpr const char* kRepoVersionFile = "/var/www/html/channels/quv-hub-repo/kestavon/VERSION";
inline constexpr const char* kUnassignedAgents = "Unassigned Agents";
// Lines of a listing may be this long; a longer one fails the listing.
inline constexpr std::size_t kMaxAgentLine = 65536;

using documents::agentdatabasemap::TAgentDatabaseInventory;
using documents::agentdatabasemap::TAgentDatabaseMap;

struct AgentList {
  std::map<std::string, int> ids;                  // padded id -> position
  std::map<std::string, std::set<int>> groups;     // group ("Unassigned Agents" for none) -> positions
  std::vector<TAgent> agents;                      // the manager first, then listing order
  std::optional<core::Error> error;                // the listing failed (the values are then empty)
};
AgentList AgentListGet();

struct GroupAgents {
  std::vector<TAgent> agents;
  bool failed = false;  // the listing program failed, could not start, or gave an over-long line
};
// isolated: padded agent id -> isolation date.
GroupAgents groupAgentsGet(const std::string& group, const TAgentDatabaseMap& inventory,
                           const std::map<std::string, std::string>& isolated);

// id -> time, in the time's own zone.
std::map<std::string, core::ZonedTime> AgentsLast();
core::Result<std::string> ReadRepoAgentVersion(std::string_view platform, const std::string& path);
// a newer than b by the third part, compared as text (feeds only fields nothing reads).
bool compareVersions(std::string_view a, std::string_view b);
TAgentDatabaseInventory inventoryEntry(
    const std::string& id, const std::optional<std::map<std::string, TAgentDatabaseInventory>>& map);
core::Result<std::int64_t> agentIDToInt(std::string_view id);
// The agent's ClamAV policy check result; empty when it cannot be had.
std::string QueryClamScaCheckResult(const std::string& id);
// The platform repository's version file for an inventory entry; empty for none. refused: a
// part taken from the entry is no plain path segment (A-Z a-z 0-9 . _ -, not "." or "..").
std::string RepoVersionFile(const TAgentDatabaseInventory& entry, bool& refused);

// The process-wide inventory cache; nothing in this system sets it.
struct TAgentsInventory {
  std::vector<TAgent> Agents;
};
std::pair<TAgentsInventory, bool> GetAgentsInventory();

// The result of getAgentDBInfo.
struct AgentDBInfo {
  std::string clamav;
  std::string version;
  std::string verdict;
  std::string newer;
};

}  // namespace c_ossec
