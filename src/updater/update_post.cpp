/*
 * Carries out the apply step of an update run. Owners of the rule trees are reset first; then each
 * component marked as updated gets its new version recorded and the step for its key run with fix
 * mode on. The HIDS step also rebuilds the rule manifest, by listing decoder files and linking
 * rules to their parents. Deferred tasks follow while fix mode is still on, then the caller's
 * modes are put back and the version data is written. Failures are logged or dropped, so one
 * component does not hold up the next.
 */
#include "updater/update_post.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/text.h"
#include "documents/rulemanifest.h"
#include "documents/rulesossec.h"
#include "hids/c_ossec_scan.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_clamav.h"
#include "scan/hxscan_nginx.h"
#include "scan/rulemanager.h"
#include "sysinfo/sysinfo.h"
#include "updater/paths.h"
#include "updater/tasks.h"
#include "updater/update_archive.h"
#include "updater/vulnfeed.h"

namespace zib {
namespace {

// A hub set in the context wins over the process-wide instance, so versions are recorded in the
// one the caller works with.
sysinfo::SI& Hub(protocol::Interaction& context) {
  return context.Sysinfo ? *context.Sysinfo : sysinfo::Instance();
}

// Runs `body` silenced between the "applying" line and "done".
template <class F>
void Applying(protocol::Interaction& context, const char* title, bool silent, F body) {
  // The title goes out before Silent is set and "done" after it is put back, so just the body's
  // own output is affected. `silent` is the value the caller saved, not one read here.
  context.Output(title);
  context.Modes.Silent = true;
  body();
  context.Modes.Silent = silent;
  context.Output("done\n");
}

// Every piece between commas; an empty text gives one empty piece.
std::vector<std::string> SplitCommas(std::string_view text) {
  // "10,,20" gives "10", "" and "20". With no comma left, substr takes the whole rest and the loop
  // ends, so the result has at least one piece.
  std::vector<std::string> parts;
  for (;;) {
    auto comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

void Chown(const std::string& owner, const std::string& path) {
  (void)exec::Exec({{"chown", "-R", owner, path}});
}

}  // namespace

void fileOwnerChecks(protocol::Interaction& context) {
  // The four rule trees by names relative to the checked rules root: chown -R then changes a
  // link put there, never what it points at.
  auto root = OpenRulesRoot(paths::kRulesRoot);
  // The working directory outlives the descriptor, which closes on return, so the process stays in
  // the rules root. The chown child processes inherit it and resolve the bare tree names there.
  bool in_root = root && ::fchdir(root->get()) == 0;
  if (!in_root) context.Log(0, "error:owners:unsafe rules directory");
  // The WAF rules are Apache configuration read by root; the user's choices live elsewhere.
  if (in_root) Chown("root:root", "modsec");
  // The templates have their own path constant and are not reached through the rules root, so they
  // are handled even when that root was refused.
  Chown("root:root", paths::kTemplates);
  if (in_root) {
    Chown("root:root", "clamav");
    Chown("root:root", "geomap");
    Chown("root:ossec", "ossec");
  }
}

core::Status ruleManifestGenerate(protocol::Interaction& context, const std::string& decoder_dir,
                                  const std::string& rules_dir, const std::string& manifest_path) {
  context.Log(4, fmt::format("ruleManifestGenerate:{}:{}:{}", decoder_dir, rules_dir, manifest_path));
  auto fail = [&](const core::Error& err) {
    context.Log(0, "ruleManifestGenerate:error:" + err.text());
    return std::unexpected(err);
  };
  documents::rulemanifest::Manifest manifest;
  std::string pattern = decoder_dir + "/*.xml";
  // Zeroed so that globfree has a valid structure to release whatever glob returned.
  glob_t matches{};
  int rc = ::glob(pattern.c_str(), 0, nullptr, &matches);
  std::vector<std::string> files;
  if (rc == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) files.emplace_back(matches.gl_pathv[i]);
  }
  ::globfree(&matches);
  // No match is not an error: a directory without XML files leaves the list empty, and the
  // manifest is built from the rules alone.
  if (rc != 0 && rc != GLOB_NOMATCH) return fail(core::Error("syntax error in pattern"));
  context.Log(4, "ruleManifestGenerate:files:" + core::Quote(files));
  for (const auto& file : files) {
    struct stat st {};
    // stat follows links, so a link to a file counts and a link to a directory is passed over, as
    // is an entry that vanished since the listing.
    if (::stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    manifest.AddFile(decoder_dir + "/" + std::filesystem::path(file).filename().string());
  }
  auto rules = documents::rulesossec::NewRulesMapped(rules_dir);
  if (rules.Err) return fail(*rules.Err);
  for (const auto& file : rules.Value.Rules.Files) {
    for (const auto& group : file->Data.Group) {
      for (const auto& rule : group.Rule) {
        // A rule with neither a decoder nor a parent has no relation to record.
        if (rule->DecodedAs.empty() && rule->IfSID.empty() && rule->IfMatchedSID.empty()) continue;
        // For IfSID "100, 200" and an empty IfMatchedSID the list is "100", " 200" and "", so
        // AddRule runs three times, the last time with an empty parent. A rule that has just
        // DecodedAs gets two calls with an empty parent, because each empty text still yields one
        // piece.
        std::vector<std::string> parents = SplitCommas(rule->IfSID);
        for (auto& part : SplitCommas(rule->IfMatchedSID)) parents.push_back(std::move(part));
        for (const auto& parent : parents) {
          manifest.AddRule(rule->DecodedAs, rule->Id, std::string(core::TrimSpace(parent)));
        }
      }
    }
  }
  // These two come after the last AddFile and AddRule, so they work on the full set before it is
  // written.
  manifest.Post();
  manifest.Sort();
  if (auto s = manifest.Write(manifest_path); !s) return std::unexpected(s.error());
  return {};
}

void updatePost(protocol::Interaction& context, std::vector<Component>& components) {
  context.OutputScanHeader2("Applying Updates");
  fileOwnerChecks(context);
  // Both modes are saved before anything changes them. Fix stays forced on until the deferred
  // tasks have run; a return added in between would have to restore both.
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
      // For this key the same VersionLocal is stored under "MODSEC" and under the component's own
      // VKey, each in the "local" and "localfile" groups, which makes four Set calls instead of
      // two.
      if (c.Key == "nginx-waf") keys.insert(keys.begin(), "MODSEC");
      for (const auto& key : keys) {
        si.Vers->Set("local", key, c.VersionLocal, true);
        si.Vers->Set("localfile", key, c.VersionLocal, true);
      }
    }
    const std::string& key = c.Key;
    // try-restart acts on a running unit only, so a service that was stopped stays stopped.
    if (key == "quv") {
      (void)exec::Exec({{paths::kSystemctl, "try-restart", "morvane-connector.service"}});
    } else if (key == "modsec" || key == "nginx-waf") {
      Applying(context, "applying WAF rules ... ", silent, [&] {
        rulemanager::Apply(context, "modsec");
        (void)hxscan::ScanApache(context, "all");
        (void)hxscan::ScanNginx(context);
      });
    } else if (key == "ossec") {
      // The manifest is rebuilt before the rules are applied. Its status is dropped here, so a
      // failure does not keep the rules from being applied and scanned.
      Applying(context, "applying HIDS rules ... ", silent, [&] {
        (void)ruleManifestGenerate(context, paths::kOssecDecoders, paths::kOssecRules, paths::kManifest);
        rulemanager::Apply(context, "ossec");
        c_ossec::Scan(context);
      });
    } else if (key == "clamav") {
      Applying(context, "applying ClamAV rules ... ", silent, [&] {
        rulemanager::Apply(context, "clamav");
        hxscan::ScanClamav(context);
      });
    } else if (key == "vulnerability-feed" || key == "vulnerability-scanner") {
      // This branch deploys the scanner's configuration and does not touch the databases.
      vulsConfigToml(context);
    }
  }
  // Runs even when no component was updated, and before the modes are restored, so the tasks see
  // fix mode on.
  runUpdateDeferredTasks(context);
  context.Modes.Fix = fix;
  context.Modes.Silent = silent;
  if (updated && si.Vers) {
    // The versions set in the loop are written once, after all components. UpdateLocalFile follows
    // only a successful write; a failed one is logged and the run goes on.
    if (auto s = si.Vers->WriteLocal(); !s) {
      context.Log(0, "error:versions write:" + s.error().text());
    } else {
      si.Vers->UpdateLocalFile();
    }
  }
}

}  // namespace zib
