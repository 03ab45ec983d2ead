#include "updater/update_post.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/exec.h"
#include "sysinfo/sysinfo.h"
#include "updater/paths.h"
#include "updater/tasks.h"
#include "updater/update_archive.h"
#include "updater/vulnfeed.h"

namespace zib {
namespace {

sysinfo::SI& Hub(protocol::Interaction& context) {
  return context.Sysinfo ? *context.Sysinfo : sysinfo::Instance();
}

// The installers and checks the apply step calls. One that this build does not carry cannot
// run, and says so in the log.
void Unavailable(protocol::Interaction& context, const std::string& what) {
  context.Log(0, fmt::format("error:apply:{} is not available in this build", what));
}

void ApplyRules(protocol::Interaction& context, const std::string& kind) {
  Unavailable(context, "the rule installer for " + kind);
}
void ScanApacheAll(protocol::Interaction& context) { Unavailable(context, "the Apache scan"); }
void ScanNginx(protocol::Interaction& context) { Unavailable(context, "the nginx scan"); }
void ScanClamav(protocol::Interaction& context) { Unavailable(context, "the ClamAV scan"); }
void ScanOssec(protocol::Interaction& context) { Unavailable(context, "the HIDS check run"); }

// Runs `body` silenced between the "applying" line and "done".
template <class F>
void Applying(protocol::Interaction& context, const char* title, bool silent, F body) {
  context.Output(title);
  context.Modes.Silent = true;
  body();
  context.Modes.Silent = silent;
  context.Output("done\n");
}

void Chown(const std::string& owner, const std::string& path) {
  (void)exec::Exec({{"chown", "-R", owner, path}});
}

}  // namespace

void fileOwnerChecks(protocol::Interaction& context) {
  // The four rule trees by names relative to the checked rules root: chown -R then changes a
  // link put there, never what it points at.
  auto root = OpenRulesRoot(paths::kRulesRoot);
  bool in_root = root && ::fchdir(root->get()) == 0;
  if (!in_root) context.Log(0, "error:owners:unsafe rules directory");
  // The WAF rules are Apache configuration read by root; the user's choices live elsewhere.
  if (in_root) Chown("root:root", "modsec");
  Chown("root:root", paths::kTemplates);
  if (in_root) {
    Chown("root:root", "clamav");
    Chown("root:root", "geomap");
    Chown("root:ossec", "ossec");
  }
  (void)Hub(context);
}

core::Status ruleManifestGenerate(protocol::Interaction& context, const std::string& decoder_dir,
                                  const std::string& rules_dir, const std::string& manifest_path) {
  context.Log(4, fmt::format("ruleManifestGenerate:{}:{}:{}", decoder_dir, rules_dir, manifest_path));
  core::Error err("the rule manifest is not available in this build");
  context.Log(0, "ruleManifestGenerate:error:" + err.text());
  return std::unexpected(err);
}

void updatePost(protocol::Interaction& context, std::vector<Component>& components) {
  context.OutputScanHeader2("Applying Updates");
  fileOwnerChecks(context);
  const bool fix = context.Modes.Fix;
  const bool silent = context.Modes.Silent;
  context.Modes.Fix = true;
  auto& si = Hub(context);
  bool updated = false;
  for (const auto& c : components) {
    if (!c.WasUpdated) continue;
    updated = true;
    if (si.Vers) {
      // nginx-waf is compared from MODSEC, so it is recorded there as well.
      std::vector<std::string> keys = {c.VKey};
      if (c.Key == "nginx-waf") keys.insert(keys.begin(), "MODSEC");
      for (const auto& key : keys) {
        si.Vers->Set("local", key, c.VersionLocal, true);
        si.Vers->Set("localfile", key, c.VersionLocal, true);
      }
    }
    const std::string& key = c.Key;
    if (key == "quv") {
      (void)exec::Exec({{paths::kSystemctl, "try-restart", "morvane-connector.service"}});
    } else if (key == "modsec" || key == "nginx-waf") {
      Applying(context, "applying WAF rules ... ", silent, [&] {
        ApplyRules(context, "modsec");
        ScanApacheAll(context);
        ScanNginx(context);
      });
    } else if (key == "ossec") {
      Applying(context, "applying HIDS rules ... ", silent, [&] {
        (void)ruleManifestGenerate(context, paths::kOssecDecoders, paths::kOssecRules, paths::kManifest);
        ApplyRules(context, "ossec");
        ScanOssec(context);
      });
    } else if (key == "clamav") {
      Applying(context, "applying ClamAV rules ... ", silent, [&] {
        ApplyRules(context, "clamav");
        ScanClamav(context);
      });
    } else if (key == "vulnerability-feed" || key == "vulnerability-scanner") {
      vulsConfigToml(context);
    }
  }
  runUpdateDeferredTasks(context);
  context.Modes.Fix = fix;
  context.Modes.Silent = silent;
  if (updated && si.Vers) {
    if (auto s = si.Vers->WriteLocal(); !s) {
      context.Log(0, "error:versions write:" + s.error().text());
    } else {
      si.Vers->UpdateLocalFile();
    }
  }
}

}  // namespace zib
