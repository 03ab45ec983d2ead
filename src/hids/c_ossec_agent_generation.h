// The generation of every agent group's shared agent configuration: the group's own blocks, the
// product's block template, its FIM and exec-auditing policies, the parent's finished blocks, the
// localfile templates, the syscollector placement and the group label, written to the product
// copy P, checked by the manager's verifier, and only then published to the shared copy S.
//
// The shared directory is writable by the HIDS user: S, the previous copy B and the side files
// are written by temporary file and rename through the group directory opened without following
// links, and read without following links and without blocking. S gets exactly the bytes P was
// verified with. None of these writes goes through the run's revertible writer, so a later failed
// web-server test never rolls a group back. Nothing is rewritten whose bytes would not change.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "hids/c_ossec_check.h"
#include "hids/c_ossec_groups.h"
#include "hids/c_ossec_typedef_agentconf.h"

namespace c_ossec {

inline constexpr const char* kVerifyAgentConf = "/var/ossec/bin/verify-agent-conf";
inline constexpr const char* kAgentTemplate42 = "/var/quv/etc/agents/template-agent.4.2.conf";
inline constexpr const char* kAgentTemplate40 = "/var/quv/etc/agents/template-agent.4.0.conf";

// The check run's step: the whole tree, built with its own agent listing, walked from the root.
void ScanAgents(TScanRun& run);

// Generates the group's configuration, then each subgroup's from a copy of the finished one.
// Failures are logged; nothing stops the walk. A null group does nothing. A group whose
// agent.conf could not be read is left alone with its whole subtree: generated without its own
// blocks, every configuration below it would lose them.
void scanAgentsRecurse(const c_ossec_typedef::TAgentConfigs& inherited, TAgentGroup* group);

// An independent copy through the XML form (a plain copy when that fails): only what the file
// carries survives, so a subgroup's blocks never alias or claim the parent's file.
c_ossec_typedef::TAgentConfigs cloneAgentConfigs(const c_ossec_typedef::TAgentConfigs& blocks);

// The block template for an installed manager version.
std::string AgentTemplatePath(std::string_view version);

// The group's FIM documents for linux, windows, aix and sunos, each with its os set.
std::vector<FIM> groupFIMsReload(const std::string& name, const std::string& dir);

// Syscollector placement, localfile templates and the two side files; each error logged.
void ApplyGroupConfigurations(c_ossec_typedef::TAgentConfigs& working, TAgentGroup& group);

// Bring the product's side file into the shared directory when its digest differs.
core::Status configAgentApplyFirewallMapping(const TAgentGroup& group);
core::Status configAgentApplyActiveResponseWhiteList(const TAgentGroup& group);

// The syscollector wodle belongs to the unscoped block (the first block when none is unscoped).
void HealSyscollectorWodlePlacement(c_ossec_typedef::TAgentConfigs* config);
// -1 for no configuration or no blocks; the first unscoped block; else 0.
int unscopedAgentConfigIndex(const c_ossec_typedef::TAgentConfigs* config);
// Name, profile and os all empty after trimming blanks.
bool agentConfigIsUnscoped(const c_ossec_typedef::TAgentConfig& block);
// The block's syscollector wodle, created when it has none.
c_ossec_typedef::TConfigWodleSysCollector& ensureSyscollectorWodle(c_ossec_typedef::TAgentConfig& block);

}  // namespace c_ossec
