// mod_evasive: flood limits from the settings, the access list as its whitelist.
#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "documents/iplist.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_paths.h"
#include "sysinfo/apache.h"

namespace hxscan {

namespace {

constinit const core::ConstRegex kAccessListPlaceholder("@@ACCESSLIST@@");

}  // namespace

// Addresses come back in file order, duplicates included and unchecked; EvasiveWhitelist judges
// each one. A list that can't be read is handed on as an error, so the caller can tell it from an
// empty list.
core::Result<std::vector<std::string>> AccessListAddresses(const std::string& path) {
  auto list = documents::iplist::NewAccesslist(path);
  if (!list) return std::unexpected(list.error());
  std::vector<std::string> out;
  out.reserve(list->records.size());
  for (const auto& record : list->records) out.push_back(record.IP);
  return out;
}

std::string EvasiveWhitelist(protocol::Interaction& ctx, const std::vector<std::string>& addresses) {
  std::string text = "\n    # User configured whitelist\n";
  for (const auto& ip : addresses) {
    if (!wu_common::ValidateIP(ip, true, true, true)) {
      // Quoted: the entry is outside text and must not break the log line.
      ctx.Log(0, "scanApacheModEvasive:accesslist:error:" + InvalidValueMessage(core::Quote(ip)));
      continue;
    }
    text += fmt::format("    DOSWhitelist {}\n", ip);
  }
  return text;
}

void scanApacheModEvasive(protocol::Interaction& ctx, bool& changed) {
  if (!TestModule(ctx, {"Evasive module", "mod_evasive", "libapache2-mod-evasive", "mod_evasive",
                        "fixed", "evasive module not installed"})) {
    return;
  }
  const auto* apache = ApacheOf(ctx);
  const std::string path = core::Join({apache->PathConfs, paths::kModEvasiveName});
  if (Setting("MODEV_ENABLED") != "yes") {
    RemoveSwitchedOff(ctx, path, "scanApacheModEvasive");
    return;
  }
  // A missing or unreadable file is only logged. It counts as different further down, so Fix mode
  // then writes a new one.
  auto current = core::ReadFile(path);
  if (!current) LogError(ctx, "scanApacheModEvasive:conf:error:", current.error());
  auto listed = AccessListAddresses(paths::kAccessListDocument);
  if (!listed) {
    LogError(ctx, "scanApacheModEvasive:accesslist:error:", listed.error());
    // Going on would write a configuration without its whitelist, so the file on disk is left as
    // it is.
    return;
  }
  const std::string whitelist = EvasiveWhitelist(ctx, *listed);
  const char* template_path = apache->Version < std::string_view("2.4") ? paths::kTemplateModEvasive
                                                                        : paths::kTemplateModEvasive24;
  auto tmpl = core::ReadFile(template_path);
  if (!tmpl) {
    LogError(ctx, "scanApacheModEvasive:template:error:", tmpl.error());
    return;
  }
  ctx.OutputScanHeader2("Checking mod_evasive Settings");
  std::string text = std::move(*tmpl);
  std::vector<PendingLine> lines;
  for (const char* directive : {"DOSHashTableSize", "DOSPageCount", "DOSSiteCount", "DOSPageInterval",
                                "DOSSiteInterval", "DOSBlockingPeriod"}) {
    // For example, DOSPageCount takes its value from MODEV_DOSPageCount.
    const std::string key = std::string("MODEV_") + directive;
    const std::string value = Setting(key);
    auto pattern = core::Regex::Compile(std::string(directive) + " (.*)");
    if (!pattern) continue;
    auto r = NewTestResult(directive, "c_apache", "web", "low", ctx.Modes.Fix);
    auto line = DirectiveRow(text, *pattern, directive, value, key, ctx.Modes.Fix, r, ValidDigits);
    // The rows are judged on the template text, not on the installed file. An "info" row is turned
    // into a failure without a message, and a "fail" row keeps its own.
    if (line.result.Result == "pass") {
      line.result.Message = value;
    } else if (line.result.Result == "info") {
      line.result.SetResult("fail", "not fixed", "");
    }
    lines.push_back(std::move(line));
  }
  // This has to come before the comparison below, which needs the finished text. The result is
  // dropped, so the whitelist gets no row.
  VerifySetting(text, *kAccessListPlaceholder, "", "", whitelist, ctx.Modes.Fix);
  // The changed flags of the rows only tell how the text differs from the template. Whether to
  // write is decided by comparing the whole text with the installed file, which also catches a
  // changed whitelist.
  const bool write = ctx.Modes.Fix && (!current || *current != text);
  FinishFile(ctx, path, text, lines, write, "scanApacheModEvasive", "scanApacheModEvasive:error:",
             changed);
}

}  // namespace hxscan
