// ModSecurity: the module, its main configuration (loads the module, includes the product's rule
// path) and the WAF configuration file of engine directives, both generated from the product's
// templates and settings.
#include <sys/stat.h>

#include <cstdio>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "core/text.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_paths.h"
#include "sysinfo/apache.h"
#include "sysinfo/sysinfo.h"

namespace hxscan {

namespace {

// The dot stops at a line end, so each match takes one whole line. A placeholder standing twice on
// a line is therefore filled once, and the earlier one stays as written.
constinit const core::ConstRegex kModulesPlaceholder("(.*)@@WAF_MODULES@@(.*)");
constinit const core::ConstRegex kRulePathPlaceholder("(.*)@@WAF_RULEPATH@@(.*)");
constinit const core::ConstRegex kExcludeInclude(".*Include.*99.*exclude.conf.*");

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each match of "(.*)PLACEHOLDER(.*)" keeps its groups and puts `value` in place of the
// placeholder, as it stands.
std::string FillPlaceholder(const core::Regex& pattern, std::string_view text,
                            std::string_view placeholder, std::string_view value) {
  return pattern.ReplaceAllFunc(text, [&](std::string_view line) {
    // The first group is greedy: the placeholder filled is the line's last one.
    auto at = line.rfind(placeholder);
    // `at` is a real position only because `pattern` contains the same literal as `placeholder`;
    // callers must pass the two as a matching pair.
    std::string out(line.substr(0, at));
    out.append(value);
    out.append(line.substr(at + placeholder.size()));
    return out;
  });
}

struct ModSecurityPaths {
  std::string waf;
  std::string main;
};

// With IsApache2 set, both paths are fixed. Otherwise they come from the module's record: the
// engine directives go into the PathConfs directory under the product's file name, and the main
// configuration is PathConf itself.
ModSecurityPaths PathsOf(const sysinfo::apache::Apache& apache,
                         const sysinfo::apache::Module& entry) {
  if (apache.IsApache2) return {paths::kModSecurityDebianWAF, paths::kModSecurityDebianMain};
  return {core::Join({entry.PathConfs, paths::kWAFName}), entry.PathConf};
}

std::string MainTemplate(protocol::Interaction& ctx) {
  if (IsDirectAdmin(ctx)) return paths::kTemplateModSecurityDirectAdmin;
  if (IsCPanel(ctx)) return paths::kTemplateModSecurityCpanel;
  return paths::kTemplateModSecurity;
}

bool ValidEngine(std::string_view v) { return ValidChoice(v, {"on", "yes", "off", "detectiononly"}); }

}  // namespace

// Versions are compared as text: "2.4.57" is not below "2.4", while "2.2.34" and an empty version
// are. A setting counts only if it reaches the minimum for that version; otherwise the minimum
// replaces it. With "5000" set, Apache 2.2.34 keeps "5000" (minimum 100) and Apache 2.4.57 gets
// "8096".
StateLimits apacheGetStateLimits(std::string_view apache_version) {
  const bool old = apache_version < std::string_view("2.4");
  const std::int64_t minimum = old ? 100 : 8096;
  const std::string fallback = old ? "100" : "8096";
  auto limit = [&](std::string_view key) {
    std::string text = Setting(key);
    if (!ValidDigits(text)) return fallback;
    // Digits too large for 64 bits fail to parse and give the fallback too. An accepted setting is
    // returned as its own text.
    auto n = core::ParseInt64(text);
    return n && *n >= minimum ? text : fallback;
  };
  return {limit("WAF_READSTATELIMIT"), limit("WAF_WRITESTATELIMIT")};
}

// Has no mode check and drops both results: a directory that cannot be made gives no row and does
// not stop the scan.
void testApacheModSecurityPath() {
  (void)core::MakeDirsNoFollow(paths::kHttpdRoot, 0755);
  (void)core::MakeDirsNoFollow(paths::kHttpdModSecurityDir, 0755);
}

// Removes the engine directives when MODSEC_ENABLED is anything but "yes". The removal goes
// through the run's recorder, and `changed` is set only when it succeeds.
void testApacheWafConf(protocol::Interaction& ctx, const std::string& waf, bool& changed) {
  if (!Exists(waf) || Setting("MODSEC_ENABLED") == "yes") return;
  if (ctx.RBCRemove(waf)) changed = true;
}

// Applies to the "free-waf" feed only. The rename replaces an older disabled copy, has no mode
// check and leaves `changed` alone.
void testApacheModSecurityAltConf() {
  if (Setting("FEED_SOURCE") != "free-waf" || !Exists(paths::kHttpdAltModSecurity)) return;
  (void)std::rename(paths::kHttpdAltModSecurity, paths::kHttpdAltModSecurityDisabled);
}

void testApacheModSecurityConf(protocol::Interaction& ctx, const std::string& path, bool& changed) {
  auto current = core::ReadFile(path);
  // Not fatal: without a readable current file the comparison further down fails, so fix mode
  // writes a new one.
  if (!current) LogError(ctx, "testApacheModSecurityConf:error:", current.error());
  auto tmpl = core::ReadFile(MainTemplate(ctx));
  if (!tmpl) {
    LogError(ctx, "testApacheModSecurityConf:error:", tmpl.error());
    return;
  }
  auto r = NewTestResult("Main configuration", "c_apache", "web", "critical", ctx.Modes.Fix);
  const std::string rules = Setting("MODSEC_RULES_PATH");
  // Checked before the value enters the text, so a refused path leaves the existing configuration
  // as it is.
  if (!ValidValue(rules)) {
    r.SetResult("fail", "not fixed", InvalidValueMessage("MODSEC_RULES_PATH"));
    Print(ctx, r);
    return;
  }
  std::string text = FillPlaceholder(*kModulesPlaceholder, *tmpl, "@@WAF_MODULES@@", paths::kHttpdModules);
  text = FillPlaceholder(*kRulePathPlaceholder, text, "@@WAF_RULEPATH@@", rules);
  const std::string feed = Setting("FEED_SOURCE");
  // These two feeds must not pull in the exclude file. The matching text is blanked before the
  // comparison, so a file written by an earlier run still compares equal.
  if (feed == "free-waf" || feed == "plesk") text = kExcludeInclude->ReplaceAllLiteral(text, "");

  // The whole text is compared, so a manual edit anywhere in the file counts as a difference and
  // is overwritten in fix mode.
  if (current && *current == text) {
    r.SetResult("pass", "verified", "");
  } else if (ctx.Modes.Fix) {
    if (auto written = WriteLogged(ctx, path, text, "scanApacheModSecurity",
                                   "testApacheModSecurityConf:error:", changed);
        written) {
      r.SetResult("pass", "verified", "");
    } else {
      r.SetResult("fail", "not fixed", written.error().text());
    }
  } else {
    r.SetResult("info", "not fixed", "");
  }
  Print(ctx, r);
}

// Builds the engine directives by running each row over the template in turn, then hands text and
// result lines to FinishFile. The context must hold an Apache record, whose version and log path
// are used here.
void testApacheModSecurityWafConf(protocol::Interaction& ctx, const std::string& path,
                                  std::string_view module_version, bool& changed) {
  auto current = core::ReadFile(path);
  if (!current) LogError(ctx, "testApacheModSecurityWafConf:error:", current.error());
  auto tmpl = core::ReadFile(paths::kTemplateWAF);
  if (!tmpl) {
    LogError(ctx, "testApacheModSecurityWafConf:error:", tmpl.error());
    return;
  }
  const auto* apache = ApacheOf(ctx);
  std::string version;
  if (ctx.Sysinfo != nullptr && ctx.Sysinfo->Vers) {
    if (auto local = ctx.Sysinfo->Vers->GetLocal("MODSEC")) version = local->Version;
  }
  std::string engine = Setting("WAF_ENGINE");
  // SecRuleEngine takes On, Off or DetectionOnly, so a "yes" from the settings has to be
  // translated.
  if (Lower(engine) == "yes") engine = "On";
  const auto limits = apacheGetStateLimits(apache->Version);
  // From module version 2.8 the directives carry the SecConn names and accept an exemption
  // operator. With a read limit of 9000, "2.9.3" gives SecConnReadStateLimit with 9000 followed by
  // the access-list exemption, and "2.7.5" gives SecReadStateLimit with 9000 alone. An empty
  // version takes the older form.
  const bool conn = !(module_version < std::string_view("2.8"));
  const std::string exempt = fmt::format(" \"!@ipMatchFromFile {}\"", paths::kAccessList);
  const std::string logfile = Setting("MODSEC_LOGFILE");

  struct Row {
    std::string directive;
    std::string value;
    std::string value_key;  // named when the value is refused
    bool (*valid)(std::string_view) = nullptr;
  };
  // An empty MODSEC_LOGFILE stays empty here; joined to the log path it would name the directory
  // instead of a file.
  std::vector<Row> rows = {
      {"SecAuditLog", logfile.empty() ? "" : core::Join({apache->PathLogs, logfile}), "MODSEC_LOGFILE"},
      {"SecAuditLogParts", Setting("MODSEC_LOGELEMENT"), "MODSEC_LOGELEMENT"},
      {"SecAuditLogStorageDir", Setting("MODSEC_AUDITDIR"), "MODSEC_AUDITDIR"},
      {"SecAuditLogType", Setting("MODSEC_LOGTYPE"), "MODSEC_LOGTYPE"},
      {"SecDataDir", Setting("MODSEC_DATADIR"), "MODSEC_DATADIR"},
      {"SecInterceptOnError", Setting("WAF_SECINTERCEPTONERROR"), "WAF_SECINTERCEPTONERROR"},
      {"SecRequestBodyAccess", "On", "SecRequestBodyAccess"},
      {"SecRequestBodyInMemoryLimit", Setting("WAF_SECREQUESTBODYINMEMORYLIMIT"),
       "WAF_SECREQUESTBODYINMEMORYLIMIT"},
      {"SecRequestBodyLimit", Setting("MODSEC_REQUESTBODYLIMIT"), "MODSEC_REQUESTBODYLIMIT"},
      {"SecRequestBodyNoFilesLimit", Setting("WAF_SECREQUESTBODYNOFILESLIMIT"),
       "WAF_SECREQUESTBODYNOFILESLIMIT"},
      {"SecResponseBodyAccess", Setting("WAF_SECRESPONSEBODYACCESS"), "WAF_SECRESPONSEBODYACCESS"},
      {"SecResponseBodyLimit", Setting("MODSEC_RESPONSEBODYLIMIT"), "MODSEC_RESPONSEBODYLIMIT"},
      {"SecResponseBodyLimitAction", Setting("MODSEC_RESPONSEBODYLIMITACTION"),
       "MODSEC_RESPONSEBODYLIMITACTION"},
      {"SecRuleEngine", engine, "WAF_ENGINE", ValidEngine},
      {"SecServerSignature", Setting("MODSEC_SERVERSIG"), "MODSEC_SERVERSIG"},
      {"SecTmpDir", Setting("MODSEC_TMPDIR"), "MODSEC_TMPDIR"},
      {"SecUploadDir", Setting("MODSEC_UPLOADDIR"), "MODSEC_UPLOADDIR"},
      {"SecUploadKeepFiles", Setting("MODSEC_KEEPFILES"), "MODSEC_KEEPFILES"},
      {"SecComponentSignature", version, "MODSEC_VERSION"},
      {"SecAuditEngine", "RelevantOnly", "SecAuditEngine"},
      {conn ? "SecConnReadStateLimit" : "SecReadStateLimit", limits.read + (conn ? exempt : ""),
       "WAF_READSTATELIMIT"},
      {conn ? "SecConnWriteStateLimit" : "SecWriteStateLimit", limits.write + (conn ? exempt : ""),
       "WAF_WRITESTATELIMIT"},
  };
  const std::string chroot = Setting("WAF_CHROOTDIR");
  // The row exists only for a path that is present on disk; in the other cases the template's own
  // SecChrootDir text, if it has one, is not edited.
  if (chroot != "no" && !chroot.empty() && Exists(chroot)) {
    rows.push_back({"SecChrootDir", chroot, "WAF_CHROOTDIR"});
  }

  std::string text = std::move(*tmpl);
  std::vector<PendingLine> lines;
  for (const auto& row : rows) {
    // The leading "#*" also matches a directive that is commented out. The blank after the name
    // keeps "SecResponseBodyLimit" from matching "SecResponseBodyLimitAction".
    auto pattern = core::Regex::Compile("#*" + core::QuoteMeta(row.directive) + " (.*)");
    if (!pattern) continue;
    auto r = NewTestResult(row.directive, "c_apache", "web", "critical", ctx.Modes.Fix);
    lines.push_back(DirectiveRow(text, *pattern, row.directive, row.value, row.value_key,
                                 ctx.Modes.Fix, r, row.valid));
  }
  // The file follows the filled template whether or not a row changed the template: a missing
  // or stale file is repaired too.
  const bool write = ctx.Modes.Fix && (!current || *current != text);
  FinishFile(ctx, path, text, lines, write, "scanApacheModSecurity",
             "scanApacheModSecurityWafConf:error:write:", changed);
}

// Needs TestModule to succeed and a "mod_security" entry, which supplies the file paths and the
// module version. The directories are made before the files are handled, and both configurations
// are written only when MODSEC_ENABLED is "yes".
void scanApacheModSecurity(protocol::Interaction& ctx, bool& changed) {
  const std::string_view dpkg_package =
      IsPlesk(ctx) ? "libapache2-modsecurity-plesk" : "libapache2-mod-security2";
  if (!TestModule(ctx, {"Security module", "mod_security", dpkg_package, "mod_security", "verified",
                        "Security module not installed"})) {
    return;
  }
  const auto* apache = ApacheOf(ctx);
  auto it = apache->Modules.find("mod_security");
  if (it == apache->Modules.end()) return;
  const auto& entry = it->second;
  const auto files = PathsOf(*apache, entry);

  ctx.OutputScanHeader2("Checking mod_security Settings");
  testApacheModSecurityPath();
  // Collects this module's changes separately; the caller's flag is only ever raised, so an
  // earlier change is not lost.
  bool own = false;
  testApacheWafConf(ctx, files.waf, own);
  testApacheModSecurityAltConf();
  if (Setting("MODSEC_ENABLED") == "yes") {
    testApacheModSecurityConf(ctx, files.main, own);
    testApacheModSecurityWafConf(ctx, files.waf, entry.Version, own);
  }
  if (own) changed = true;
}

}  // namespace hxscan
