/*
 * Fills ModSecurity's rule directory for Apache from the rule feed, the optional LUA set and the
 * user's overrides. Apply runs these three steps in that order, and they share one changed flag,
 * so a run queues the restart task at most once. Each step looks the module up again through
 * Module, which makes that function the single gate: when it gives nothing, no step touches a
 * file. The single generators and the phase lookup pass through the same gate.
 */
#include "scan/rulemanager_apache.h"

#include <filesystem>

#include "core/files.h"
#include "core/quv_config.h"
#include "core/regex.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_paths.h"
#include "scan/rulemanager_waf.h"
#include "sysinfo/sysinfo.h"

namespace rulemanager::apache {

namespace rulesuser = documents::rulesuser;

namespace {

constexpr const char* kAdvancedDir = "advanced";
constexpr const char* kLuaScanner = "malware-scanner.lua";
// The two LUA-set files that go into the configuration directory itself.
constexpr const char* kLuaTopFiles[] = {"99_xog_z_adv_scanner.conf", "00_xog_z_searchengines.conf"};

bool IsLuaTopFile(std::string_view name) {
  for (auto f : kLuaTopFiles) {
    if (name == f) return true;
  }
  return false;
}

// False covers both a missing module and a generator that reports no write; callers cannot tell
// the two apart.
bool Generate(protocol::Interaction& ctx, const rulesuser::Rules* given,
              waf::GenerateFunc generate) {
  auto module = Module(ctx);
  if (!module) return false;
  return waf::GenerateWith(ctx, waf::Site{waf::Server::kApache, module->Dir}, given, generate);
}

}  // namespace

std::optional<ModsecModule> Module(protocol::Interaction& ctx) {
  if (ctx.Sysinfo == nullptr) return std::nullopt;
  if (!ctx.Sysinfo->Apache) ctx.Sysinfo->Update("apache");
  const auto area = ctx.Sysinfo->Apache;
  if (!area) return std::nullopt;
  auto it = area->Modules.find("mod_security");
  // A module whose package is not installed has only its name; its directory is empty.
  if (it == area->Modules.end() || !it->second.Installed) return std::nullopt;
  // The empty test must come first, as front() on an empty string is undefined. A relative
  // directory is refused because the writes and the recursive removal below would then depend on
  // the working directory.
  if (it->second.PathConfs.empty() || it->second.PathConfs.front() != '/') return std::nullopt;
  return ModsecModule{it->second.Version, it->second.PathConfs};
}

void Apply(protocol::Interaction& ctx) {
  bool changed = false;
  applyModsec(ctx, changed);
  applyModsecAdvanced(ctx, changed);
  if (auto module = Module(ctx)) {
    if (auto rules = waf::ReadOverrides()) {
      if (waf::GenerateAll(ctx, waf::Site{waf::Server::kApache, module->Dir}, *rules)) {
        changed = true;
      }
    }
  }
  if (changed) ctx.TasksDeferredAdd(11);
}

void applyModsec(protocol::Interaction& ctx, bool& changed) {
  auto module = Module(ctx);
  if (!module) return;
  const std::string feed = paths::kModsecFeed;
  auto list = core::ReadFile(feed + "/" + paths::kRuleList);
  // An unreadable rule list ends the step before any row is handled, so the installed rules stay
  // as they are.
  if (!list) return;
  waf::InstallRows(ctx, waf::ParseRuleList(*list), feed, module->Dir, module->Version,
                   [](std::string bytes) { return bytes; }, changed);
}

void applyModsecAdvanced(protocol::Interaction& ctx, bool& changed) {
  auto module = Module(ctx);
  if (!module) return;
  const std::string advanced = module->Dir + "/" + kAdvancedDir;
  // Any value but "yes" uninstalls the set.
  if (quv_config::QUVConfig().Get("WAF_LUA_00_SEARCHENGINE") != "yes") {
    std::error_code ec;
    // On failure remove_all returns the largest unsigned value, which is above 0 too, so the error
    // code has to be tested as well.
    if (files::Exists(advanced) && std::filesystem::remove_all(advanced, ec) > 0 && !ec) {
      changed = true;
    }
    for (auto name : kLuaTopFiles) {
      const std::string path = module->Dir + "/" + name;
      if (files::Exists(path) && std::filesystem::remove(path, ec) && !ec) changed = true;
    }
    return;
  }
  (void)core::MakeDirsNoFollow(advanced, 0755);
  // Files are only added or replaced from here on; one that has left the feed stays in the
  // advanced directory until the set is switched off.
  auto names = files::ListNames(paths::kModsecAdvancedFeed);
  if (!names) return;
  for (const auto& name : *names) {
    auto content = core::ReadFile(std::string(paths::kModsecAdvancedFeed) + "/" + name);
    if (!content) continue;
    std::string target = advanced + "/" + name;
    mode_t mode = 0755;
    // The scanner gets its paths rewritten but stays in the advanced directory with mode 0755. The
    // two top files are rewritten, moved up to the module's directory and given 0644; everything
    // else is copied unchanged.
    if (name == kLuaScanner) {
      *content = luaFixRefs(*content, advanced);
    } else if (IsLuaTopFile(name)) {
      *content = luaFixRefs(*content, advanced);
      target = module->Dir + "/" + name;
      mode = 0644;
    }
    // Compared after the rewriting, against the exact bytes to be written; otherwise a rewritten
    // file would differ on each run and restart Apache every time.
    if (core::FileHolds(target, *content)) continue;
    if (core::SafeWriteFile(target, *content, mode)) changed = true;
  }
}

std::string luaFixRefs(std::string_view content, std::string_view dir) {
  static const core::Regex re = *core::Regex::Compile("/etc/httpd/modsecurity.d/advanced");
  // The literal form inserts the directory as it is, so a "$" in it is not taken for a group
  // reference.
  return re.ReplaceAllLiteral(content, dir);
}

bool UserExcludesGlobalGenerate(protocol::Interaction& ctx, const rulesuser::Rules* rules) {
  return Generate(ctx, rules, &waf::GlobalGenerate);
}

bool UserExcludesVhostGenerate(protocol::Interaction& ctx, const rulesuser::Rules* rules) {
  return Generate(ctx, rules, &waf::VhostGenerateAlone);
}

bool UserRBLGenerate(protocol::Interaction& ctx, const rulesuser::Rules* rules) {
  return Generate(ctx, rules, &waf::RBLGenerate);
}

std::string phaseFromRuleId(protocol::Interaction& ctx, std::string_view rule_id) {
  auto module = Module(ctx);
  if (!module) return {};
  waf::PhaseIndex phases(module->Dir);
  return phases.Phase(rule_id);
}

}  // namespace rulemanager::apache
