/*
 * Installs the feed's ModSecurity rules for nginx and generates the user's rule files next to
 * them. Module supplies the version and the target directory to the other functions, and without
 * an installed module they do nothing beyond reporting it or returning an empty result. Apply runs
 * the feed install first and the generation second, gathers both outcomes in one flag and queues a
 * single task if it is set. The single-file generators share one helper and differ only in the
 * function they pass to it.
 */
#include "scan/rulemanager_nginx.h"

#include <fmt/format.h>

#include "core/files.h"
#include "scan/rulemanager_paths.h"
#include "scan/rulemanager_waf.h"
#include "sysinfo/sysinfo.h"

namespace rulemanager::nginx {

namespace rulesuser = documents::rulesuser;

namespace {

// False also stands for "no module", so a caller cannot tell that from a generator that returned
// false.
bool Generate(protocol::Interaction& ctx, const rulesuser::Rules* given,
              waf::GenerateFunc generate) {
  auto module = Module(ctx);
  if (!module) return false;
  return waf::GenerateWith(ctx, waf::Site{waf::Server::kNginx, module->RulesDir}, given, generate);
}

}  // namespace

std::optional<ModsecModule> Module(protocol::Interaction& ctx) {
  if (ctx.Sysinfo == nullptr) return std::nullopt;
  if (!ctx.Sysinfo->Nginx) ctx.Sysinfo->Update("nginx");
  const auto area = ctx.Sysinfo->Nginx;
  if (!area) return std::nullopt;
  auto it = area->Modules.find("mod_security");
  // The entry exists whether or not the module's package is installed.
  if (it == area->Modules.end() || !it->second.Installed) return std::nullopt;
  // The rules directory is built from this path, so an empty or relative one counts as no module;
  // it would otherwise lead below the working directory.
  if (it->second.PathConfs.empty() || it->second.PathConfs.front() != '/') return std::nullopt;
  return ModsecModule{it->second.Version, it->second.PathConfs + "/rules"};
}

std::string FilterFeed(std::string_view feed) {
  std::string out;
  // The extra byte is for a last line without a line feed, which gains one. "A\r\nSecDefaultAction
  // x\nB" becomes "A\nB\n".
  out.reserve(feed.size() + 1);
  size_t start = 0;
  while (start < feed.size()) {
    size_t end = feed.find('\n', start);
    const bool ended = end != std::string_view::npos;
    if (!ended) end = feed.size();
    std::string_view line = feed.substr(start, end - start);
    start = end + 1;
    // Only a carriage return before a line feed belongs to the line end.
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The word is looked for anywhere in the line, so a comment that mentions it is dropped as
    // well.
    if (line.find("SecDefaultAction") != std::string_view::npos) continue;
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

void Apply(protocol::Interaction& ctx) {
  // The flag goes by reference through applyModsec. If that function stops early over an
  // unreadable rule list, the user's files are still generated below.
  bool changed = false;
  applyModsec(ctx, changed);
  if (auto module = Module(ctx)) {
    if (auto rules = waf::ReadOverrides()) {
      if (waf::GenerateAll(ctx, waf::Site{waf::Server::kNginx, module->RulesDir}, *rules)) {
        changed = true;
      }
    }
  }
  if (changed) ctx.TasksDeferredAdd(51);
}

void applyModsec(protocol::Interaction& ctx, bool& changed) {
  auto module = Module(ctx);
  if (!module) {
    ctx.Log(0, "applyModsec:error:modsecurity not installed");
    return;
  }
  const std::string feed = paths::kNginxFeed;
  // Read before the directory is made, so a feed without a rule list creates nothing.
  auto list = core::ReadFile(feed + "/" + paths::kRuleList);
  if (!list) {
    ctx.Log(0, fmt::format("applyModsec:error:{}:{}", paths::kRuleList, list.error().text()));
    return;
  }
  if (auto st = core::MakeDirsNoFollow(module->RulesDir, 0755); !st) {
    ctx.Log(0, fmt::format("applyModsec:error:mkdir {}:{}", module->RulesDir, st.error().text()));
    return;
  }
  // A directory that already existed may have other bits. Failing to set them is logged but does
  // not stop the install.
  if (auto st = core::ChmodNoFollow(module->RulesDir, 0755); !st) {
    ctx.Log(0, fmt::format("applyModsec:error:chmod {}:{}", module->RulesDir, st.error().text()));
  }
  waf::InstallRows(ctx, waf::ParseRuleList(*list), feed, module->RulesDir, module->Version,
                   [](std::string bytes) { return FilterFeed(bytes); }, changed);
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
  // The index is built anew for each call from the installed rules directory, not from the feed.
  waf::PhaseIndex phases(module->RulesDir);
  return phases.Phase(rule_id);
}

}  // namespace rulemanager::nginx
