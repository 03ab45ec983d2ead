// The agent group tree: one document per group with its allow flags, paths, agents, subgroups,
// agent_config blocks and policy documents. Building a group also repairs its files: missing
// policy documents are created and the agent-side copies of the malware-scan and
// application-control policies are rewritten when stale (never when their bytes would not change).
// Documents live in memory only and are built fresh on every call.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "documents/appwhitelist.h"
#include "documents/execauditing.h"
#include "documents/fileintegrity.h"
#include "documents/fimmaintenance.h"
#include "documents/malwaredetection.h"
#include "documents/vulnconf.h"
#include "hids/c_ossec_agents.h"
#include "hids/c_ossec_group_files.h"
#include "hids/c_ossec_typedef_agentconf.h"
#include "hids/c_ossec_typedef_telemetry.h"

namespace c_ossec {

using documents::fileintegrity::FIM;
// A group's FIM maintenance window, member for member the window of the maintenance package.
using TFimMaintenance = documents::fimmaintenance::State;
using TFimMaintenanceOptions = documents::fimmaintenance::Options;

struct TAgentGroup {
  bool AllowRemove = false;
  bool AllowRename = false;
  bool AllowFIM = false;
  bool AllowSubgroup = false;
  bool AllowAV = false;
  bool AllowAppWhitelist = false;
  bool AllowLocalFile = false;
  bool AllowFW = false;
  bool AllowGroupConfig = false;
  bool AllowRetention = false;
  std::string Name;
  std::string NameParent;
  std::string PathQuv;
  std::string PathOssec;
  std::vector<TAgent> Agents;
  // A subgroup whose document could not be built is held as a null entry.
  std::map<std::string, std::unique_ptr<TAgentGroup>> Groups;
  c_ossec_typedef::TAgentConfigs AgentConf;
  std::vector<FIM> FIMs;
  documents::malwaredetection::Malware AV;
  documents::appwhitelist::Policy AppWhitelist;
  TGroupNightlyUpdateConfig NightlyUpdateConfig;
  std::optional<AgentFirewall> FW;
  TRetentionPolicy RetentionPolicy;
  TAuditdGroupPolicy AuditdPolicy;
  c_ossec_typedef::TExecAuditingPolicy ExecAuditingPolicy;
  std::map<std::string, core::json::Value> RuntimeScenariosPolicy;
  std::string FirewallMapping;
  std::string ActiveResponseWhiteList;
  std::vector<std::string> ActiveResponseWhiteListIPs;
  TFimMaintenance FimMaintenance;
  documents::vulnconf::Conf VulnConf;  // never filled

  // agent.conf could not be read or parsed: its blocks are missing here, so nothing may rewrite
  // the file from this document.
  std::optional<core::Error> AgentConfError;
  // The group's agent listing failed: Agents is empty for want of an answer, not by fact.
  bool AgentsListingFailed = false;

  // Own agents first, then every subgroup's, recursively.
  void getAllAgentsRecurse(std::vector<TAgent>& out) const;
};

// The root document ("root", the two roots as paths, every top-level group below it). Without a
// list the agents are listed once here.
TAgentGroup GroupGetRoot(const AgentList* agents = nullptr);
// How much of a group GroupGet builds.
enum class GroupDepth {
  kTree,       // the group with its agents and its subgroups, each built the same way
  kDocuments,  // the group's own documents only: no agent listing, no subgroups (Groups empty)
};
// The group and its subgroups; null for a name the group path map lacks or while the HIDS global
// database is missing. Without a list each group lists its own agents.
std::unique_ptr<TAgentGroup> GroupGet(const std::string& name, const AgentList* agents = nullptr,
                                      GroupDepth depth = GroupDepth::kTree);

// The blocks of dir/"agent.conf"; none when it cannot be read or parsed (logged), the error then
// in `error`. A missing file is no error.
std::vector<c_ossec_typedef::TAgentConfig> groupConfigsGet(const std::string& dir,
                                                           std::optional<core::Error>* error = nullptr);
// One document per OS that any candidate gives, its os set to that OS.
std::vector<FIM> groupFIMGet(const std::string& name, const std::string& dir);
core::Result<FIM> agentGroupFIMGet(const std::string& name, const std::string& dir, const std::string& os);
std::pair<documents::malwaredetection::Malware, core::Status> groupAVGet(const std::string& name,
                                                                         const std::string& dir);
std::pair<documents::appwhitelist::Policy, core::Status> groupAppWhitelistGet(const std::string& name,
                                                                             const std::string& dir);
TFimMaintenance groupFimMaintenanceGet(const std::string& name);
// The policy record of a loaded exec-auditing document.
c_ossec_typedef::TExecAuditingPolicy ExecAuditingPolicyOf(const documents::execauditing::Config& c);
// Adds to the group's FIM documents what its agent_config blocks monitor and they lack.
void syncFIMFromAgentConfigs(TAgentGroup& group);

}  // namespace c_ossec
