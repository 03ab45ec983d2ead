// Apache's web-firewall rules: the rule files of the ModSecurity feed, the optional LUA
// search-engine rule set, and the three rule files generated from the user's overrides, in
// ModSecurity's configuration directory. A change queues task 11 (restart Apache).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/protocol.h"
#include "documents/rulesuser.h"

namespace rulemanager::apache {

// Installs everything and queues task 11 when something changed. Without an installed
// "mod_security" module with an absolute rule directory nothing is installed or removed.
void Apply(protocol::Interaction& ctx);

// The rule files of the feed's rule list (written and removed in fix mode only).
void applyModsec(protocol::Interaction& ctx, bool& changed);
// The LUA search-engine rule set, installed or removed in every mode.
void applyModsecAdvanced(protocol::Interaction& ctx, bool& changed);

// The content with every match of "/etc/httpd/modsecurity.d/advanced" replaced by `dir`.
std::string luaFixRefs(std::string_view content, std::string_view dir);

// The generators; the overrides are read from the user rule file when none are given. True when
// the file was written.
bool UserExcludesGlobalGenerate(protocol::Interaction& ctx,
                                const documents::rulesuser::Rules* rules);
bool UserExcludesVhostGenerate(protocol::Interaction& ctx,
                               const documents::rulesuser::Rules* rules);
bool UserRBLGenerate(protocol::Interaction& ctx, const documents::rulesuser::Rules* rules);

// "phase:N," for the rule id in the configuration directory's rule files, or empty.
std::string phaseFromRuleId(protocol::Interaction& ctx, std::string_view rule_id);

// The module's version and rule directory, when "mod_security" is installed with an absolute
// rule directory.
struct ModsecModule {
  std::string Version;
  std::string Dir;
};
std::optional<ModsecModule> Module(protocol::Interaction& ctx);

}  // namespace rulemanager::apache
