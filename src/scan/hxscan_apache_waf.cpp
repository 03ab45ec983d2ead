// The WAF-module checks beside ModSecurity and mod_evasive: mod_qos (a shipped rule file) and the
// WAF settings shared with ModSecurity.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_paths.h"
#include "sysinfo/apache.h"

namespace hxscan {


// --- mod_qos ---

void scanApacheModQOS(protocol::Interaction& ctx, bool& changed) {
  if (!TestModule(ctx, {"QOS module", "mod_qos", "libapache2-mod-qos", "mod_qos", "verified",
                        "QOS module not installed"})) {
    return;
  }
  ctx.OutputScanHeader2("Checking mod_qos Settings");
  const auto* apache = ApacheOf(ctx);
  // The path is taken from the detected module's own entry, so without an entry there is nothing
  // to check or write.
  auto it = apache->Modules.find("mod_qos");
  if (it == apache->Modules.end()) return;
  const std::string path = it->second.PathConf;
  if (Setting("MOD_QOS_ENABLED") != "yes") {
    RemoveSwitchedOff(ctx, path, "scanApacheModQOS");
    return;
  }
  // Not fatal: an unreadable file can't equal the template, so it ends in the Fix or the failure
  // branch below.
  auto current = core::ReadFile(path);
  if (!current) LogError(ctx, "scanApacheModQOS:conf:error:", current.error());
  auto tmpl = core::ReadFile(paths::kTemplateModQOS);
  if (!tmpl) {
    LogError(ctx, "scanApacheModQOS:template:error:", tmpl.error());
    // Without the template there is nothing to compare with or to write, so no row is printed.
    return;
  }
  auto r = NewTestResult("QOS rules enabled", "c_apache", "web", "critical", ctx.Modes.Fix);
  if (current && *current == *tmpl) {
    r.SetResult("pass", "verified", "locally modified");
  } else if (ctx.Modes.Fix) {
    // The template replaces the whole file, so local edits are lost in Fix mode.
    if (WriteLogged(ctx, path, *tmpl, "scanApacheModQOS", "ScanApacheModQOS:error:write:", changed)) {
      r.SetResult("pass", "verified", "");
    } else {
      r.SetResult("fail", "not fixed", "error writing template");
    }
  } else {
    r.SetResult("fail", "not fixed", "");
  }
  Print(ctx, r);
}

// --- WAF settings ---

void testModulePath(protocol::Interaction& ctx) {
  // The link is made only on dpkg systems and only where the path is still free. A failure is
  // dropped, and the next scan tries again.
  if (!IsDPKG(ctx) || PathPresent(paths::kHttpdModules)) return;
  (void)::symlink(paths::kDebianModules, paths::kHttpdModules);
}

// Only reports and changes nothing. Case doesn't matter, so "On" passes like "on"; an empty or
// unknown value counts as disabled.
void testWAFEngine(protocol::Interaction& ctx) {
  auto r = NewTestResult("WAF Engine", "c_apache", "waf", "moderate", ctx.Modes.Fix);
  const std::string engine = Lower(Setting("WAF_ENGINE"));
  if (engine == "on" || engine == "yes") {
    r.SetResult("pass", "verified", "");
  } else if (engine == "detectiononly") {
    r.SetResult("fail", "verified", "configured for detection only");
  } else {
    r.SetResult("fail", "verified", "disabled in configuration");
  }
  Print(ctx, r);
}

// Keeps two files in step with the settings: either setting at "yes" creates both, and neither at
// "yes" removes both.
void testAutoAccesslist(protocol::Interaction& ctx, bool& changed) {
  const auto* apache = ApacheOf(ctx);
  auto it = apache->Modules.find("mod_security");
  if (it == apache->Modules.end()) return;
  const std::string files[] = {core::Join({it->second.PathConfs, paths::kAutoAccessListName}),
                               paths::kAutoAccessListProduct};
  if (Setting("MODSEC_00_SEARCHENGINE") == "yes" || Setting("MODSEC_01_DOMAIN_BLOCKS") == "yes") {
    for (const auto& file : files) {
      // An existing file is skipped, since writing it again would empty it.
      if (PathPresent(file)) continue;
      (void)WriteLogged(ctx, file, "", "scanApacheWAF", "scanApacheWAF:error:", changed);
    }
    return;
  }
  for (const auto& file : files) {
    // Unlinking a missing file fails, so changed is set only when something was really removed,
    // and repeated scans stay quiet.
    if (::unlink(file.c_str()) == 0) changed = true;
  }
}

// Expects a detected Apache in ctx, because testAutoAccesslist looks up mod_security in its module
// table.
void scanApacheWAF(protocol::Interaction& ctx, bool& changed) {
  ctx.OutputScanHeader2("Checking WAF Settings");
  testModulePath(ctx);
  testWAFEngine(ctx);
  testAutoAccesslist(ctx, changed);
}

}  // namespace hxscan
