// nginx's web-firewall rules: the rule files of the nginx ModSecurity feed, without their
// SecDefaultAction lines, and the three generated user rule files, in the "rules" subdirectory
// of the module's configuration directory. A change queues task 51 (restart or start nginx).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/protocol.h"
#include "documents/rulesuser.h"

namespace rulemanager::nginx {

void Apply(protocol::Interaction& ctx);
void applyModsec(protocol::Interaction& ctx, bool& changed);

bool UserExcludesGlobalGenerate(protocol::Interaction& ctx,
                                const documents::rulesuser::Rules* rules);
bool UserExcludesVhostGenerate(protocol::Interaction& ctx,
                               const documents::rulesuser::Rules* rules);
bool UserRBLGenerate(protocol::Interaction& ctx, const documents::rulesuser::Rules* rules);
std::string phaseFromRuleId(protocol::Interaction& ctx, std::string_view rule_id);

// The feed file's text as installed: every line holding "SecDefaultAction" dropped, each kept
// line ended by one line feed (a carriage return before a line feed is dropped).
std::string FilterFeed(std::string_view feed);

struct ModsecModule {
  std::string Version;
  std::string RulesDir;  // the module's configuration directory joined with "rules"
};
std::optional<ModsecModule> Module(protocol::Interaction& ctx);

}  // namespace rulemanager::nginx
