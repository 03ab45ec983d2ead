/*
 * Brings a ClamAV installation in line with the settings and the malware policy. ScanClamav reads
 * the policy once, stops if ClamAV is not installed, and then runs the checks in order, most of
 * which print a row. The clamd configuration is rendered whole from a template, while the
 * freshclam one is edited in place. Both steps share one changed flag, which queues a single
 * daemon restart at the end. The Fix flag is tested step by step, so some steps act without it.
 */
#include "scan/hxscan_clamav.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "documents/malwaredetection.h"
#include "scan/c_clamav.h"
#include "scan/hxscan_apache.h"
#include "sysinfo/sysinfo.h"

namespace hxscan {

namespace {

// Matches the directive only when the hash stands directly before it, and takes the rest of the
// line along, so that a replacement swaps the whole directive.
constinit const core::ConstRegex kUploadScriptOff(R"re(#CallUploadScript[ \t]+(.*))re");
constinit const core::ConstRegex kPidFile(R"re(PidFile .*)re");
// Used as the test: at least one character must follow the name, as in HTTPProxyServer or
// HTTPProxyPort. The pattern below does the removal and also takes a bare HTTPProxy. Both stop at
// the line end, so an empty line is left behind.
constinit const core::ConstRegex kProxyLine(R"re(HTTPProxy[^\r\n]+)re");
constinit const core::ConstRegex kProxyRest(R"re(HTTPProxy[^\r\n]*)re");
// Anchored to the line start, so the "#Example" that replaces it doesn't match on the next scan.
constinit const core::ConstRegex kExampleLine(R"re((?m)^Example)re");

// The settings that are placed into the daemon configuration as they stand, each "CLAMAV_" KEY.
constexpr const char* kSettingPlaceholders[] = {
    "LogFile", "LogFileMaxSize", "LogTime", "TemporaryDirectory", "DatabaseDirectory", "TCPSocket",
    "MaxThreads", "ReadTimeout", "MaxQueue", "SelfCheck", "DetectPUA", "ScanPE", "ScanELF",
    "ScanOLE2", "ScanPDF", "ScanMail", "ScanPartialMessages", "PhishingSignatures",
    "PhishingScanURLs", "PhishingAlwaysBlockSSLMismatch", "PhishingAlwaysBlockCloak",
    "StructuredDataDetection", "StructuredMinCreditCardCount", "StructuredMinSSNCount",
    "StructuredSSNFormatNormal", "StructuredSSNFormatStripped", "ScanHTML", "ScanArchive",
    "ArchiveBlockEncrypted", "MaxScanSize", "MaxFileSize", "MaxRecursion", "MaxFiles"};
// A key added or dropped without adjusting this count stops the build.
static_assert(std::size(kSettingPlaceholders) == 33);

// The policy settings of structured-data detection, in the order they are written.
constexpr const char* kDLPSettings[] = {
    "StructuredDataDetection",  "StructuredMinCreditCardCount", "StructuredCCOnly",
    "StructuredMinSSNCount",    "StructuredSSNFormatNormal",    "StructuredSSNFormatStripped"};

// Null when there is no system information or no ClamAV record, so callers check the pointer
// before using it.
const sysinfo::clamav::Clamav* ClamavOf(protocol::Interaction& ctx) {
  return ctx.Sysinfo == nullptr ? nullptr : ctx.Sysinfo->Clamav.get();
}
const sysinfo::system::System* SystemOf(protocol::Interaction& ctx) {
  return ctx.Sysinfo == nullptr ? nullptr : ctx.Sysinfo->System.get();
}
bool IsSystemd(protocol::Interaction& ctx) {
  const auto* s = SystemOf(ctx);
  return s != nullptr && s->OS.IsSystemd;
}
std::string RunLevelText(protocol::Interaction& ctx) {
  const auto* s = SystemOf(ctx);
  return s == nullptr ? std::string() : s->RunLevel;
}

TestResult Result(protocol::Interaction& ctx, std::string_view name, std::string_view severity) {
  return NewTestResult(name, "c_clamav", "", severity, ctx.Modes.Fix);
}

exec::CmdResult Run(exec::Command command) { return exec::Exec({std::move(command)}); }

// Uses lstat, so a symbolic link whose target is gone still counts as present and nothing is
// copied or created over it.
bool Present(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}
bool IsLink(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

// No byte below 0x20 and no DEL: an entry that could not add a line of its own.
bool OneLine(std::string_view text) { return ValidValue(text); }

// The outcome is dropped. Callers copy only when the target is absent.
void CopyTemplate(const char* from, const char* to) { Run({paths::kCp, from, to}); }

}  // namespace

ClamavPolicy ReadClamavPolicy(const std::string& path) {
  // The reader gives the defaults (written when the file is missing) whatever went wrong.
  auto read = documents::malwaredetection::New(path);
  // The optional parts become empty containers, so later code need not tell a missing list from an
  // empty one.
  auto& m = read.Value;
  ClamavPolicy policy;
  policy.Include = m.Include.value_or(std::vector<std::string>{});
  policy.Exclude = m.Exclude.value_or(std::vector<std::string>{});
  policy.UserExclude = m.UserExclude.value_or(std::vector<std::string>{});
  policy.Settings = m.Settings.value_or(std::map<std::string, std::string>{});
  return policy;
}

IncludesExcludes getClamavIncludesExcludes(const ClamavPolicy& policy) {
  return {policy.Include, policy.Exclude};
}

// Gate for the whole scan: true also guarantees that both the system information and the ClamAV
// record exist, which later steps rely on.
bool testClamavIsInstalled(protocol::Interaction& ctx) {
  auto r = Result(ctx, "Clamav installed", "critical");
  const auto* clamav = ClamavOf(ctx);
  if (clamav == nullptr || !clamav->IsInstalled()) {
    r.SetResult("fail", "not fixed", "Clamav is not installed");
    Print(ctx, r);
    return false;
  }
  std::string package;
  // "clamav" wins over "clam" when both are listed. With neither, the row still passes, with an
  // empty package name.
  if (auto it = clamav->RPM.find("clamav"); it != clamav->RPM.end()) {
    package = it->second.RPM;
  } else if (auto clam = clamav->RPM.find("clam"); clam != clamav->RPM.end()) {
    package = clam->second.RPM;
  }
  r.SetResult("pass", "verified", package);
  Print(ctx, r);
  return true;
}

// The row reports the setting, not the outcome of the service commands, which run after it is
// printed and whose results are dropped.
void testClamavIsEnabled(protocol::Interaction& ctx) {
  auto r = Result(ctx, "Clamav Enabled", "critical");
  const auto* system = SystemOf(ctx);
  const bool docker = system != nullptr && system->Virtualization.IsVirtual &&
                      system->Virtualization.VirtType == "docker";
  const bool systemd = IsSystemd(ctx);
  const bool enabled = Setting("CLAMAV_ENABLED") == "yes";
  if (enabled) {
    r.SetResult("pass", "verified", "");
  } else {
    r.SetResult("fail", "not fixed", "disabled by configuration");
  }
  Print(ctx, r);
  // Enabling runs in every mode, while stopping and disabling need Fix.
  if (enabled) {
    // A docker guest takes the chkconfig way here even when it has systemd.
    if (systemd && !docker) {
      Run({paths::kSystemctl, "enable", "clamav-daemon.service"});
    } else {
      Run({paths::kChkconfig, "--level", RunLevelText(ctx), "clamd", "on"});
    }
  } else if (ctx.Modes.Fix) {
    // Disabling a service only concerns later starts, so the daemon that is running now needs its
    // own stop.
    c_clamav::Stop(ctx);
    if (systemd) {
      Run({paths::kSystemctl, "disable", "clamav-daemon.service"});
    } else {
      Run({paths::kChkconfig, "--level", RunLevelText(ctx), "clamd", "off"});
    }
  }
}

void testClamavIsRunning(protocol::Interaction& ctx, const ClamavPolicy& policy) {
  auto r = Result(ctx, "Clamav Running", "critical");
  const auto* clamav = ClamavOf(ctx);
  const bool running = clamav != nullptr && clamav->IsRunning();
  // The order of the cases matters. During an installation a stopped daemon is only noted, even
  // with Fix. Outside it, an empty include list excuses a stopped daemon only without Fix; with
  // Fix a restart is queued.
  if (!running && ctx.Modes.IsInstall) {
    r.SetResult("info", "not fixed", "System restart needed");
  } else if (!running && policy.Include.empty() && !ctx.Modes.Fix) {
    r.SetResult("info", "not fixed", "no include paths found");
  } else if (running) {
    r.SetResult("pass", "verified", "running");
  } else if (!ctx.Modes.Fix) {
    r.SetResult("fail", "not fixed", "not running");
  } else {
    // "fixed" means that the restart has been queued, not that the daemon is already up.
    r.SetResult("pass", "fixed", "starting");
    QueueTasks(ctx, {{kTaskRestartClamav, ""}});
  }
  Print(ctx, r);
}

// Repairs through yum when both programs exist and at least one of them is a symbolic link. With
// clamd a link and freshclam a regular file, for example, the packages are reinstalled; with two
// regular files nothing happens.
void testClamavHealthCheck(protocol::Interaction& ctx) {
  if (!ctx.Modes.Fix || !Present(paths::kYum)) return;
  if (!Present(paths::kClamdProgram) || !Present(paths::kFreshclamProgram)) return;
  if (!IsLink(paths::kClamdProgram) && !IsLink(paths::kFreshclamProgram)) return;
  // The reinstall has to fetch packages, which an air-gapped host can't do.
  if (Setting("AIR_GAPPED") == "yes") return;
  auto r = Result(ctx, "Repairing clamav installation", "critical");
  // Disabling the excludes lets yum reach these packages even where its configuration excludes
  // them.
  auto run = Run({paths::kYum, "--disableexcludes=all", "-y", "reinstall", "clamd", "clamav"});
  if (exec::Succeeded(run)) {
    r.SetResult("pass", "fixed", "");
  } else {
    // A manager that could not be started has no standard error to show.
    r.SetResult("fail", "not fixed", run.ExitCode == 0 && run.Err ? run.Err->text() : run.Stderr);
  }
  Print(ctx, r);
}

void testClamavVersion(protocol::Interaction& ctx) {
  auto r = Result(ctx, "Clamav Version", "info");
  const auto* clamav = ClamavOf(ctx);
  r.SetResult("info", "verified", clamav == nullptr ? "" : clamav->Version);
  Print(ctx, r);
}

// Only reports: neither the kernel check nor the setting changes anything on the host.
void testClamavRealtimeMalware(protocol::Interaction& ctx) {
  auto r = Result(ctx, "Real-Time Malware detection", "high");
  if (Setting("CLAMAV_ENABLE_REALTIME") == "yes") {
    const auto* system = SystemOf(ctx);
    const std::string kernel = system == nullptr ? "" : system->Kernel.VersionMajor;
    // Compared as versions: kernel 10 is newer than 3.
    if (!wu_common::VersionCompare(kernel, "3")) {
      r.SetResult("fail", "not fixed", "Real-time malware detection not supported by kernel");
    } else {
      r.SetResult("pass", "verified", "Real-time malware detection enabled");
    }
  } else {
    r.SetResult("info", "verified", "Real-time malware detection not enabled");
  }
  Print(ctx, r);
}

void testClamavCpanel3rdParty(protocol::Interaction& ctx) {
  (void)ctx;
  // cPanel's own daemon must not start beside ours.
  if (Present(paths::kCpanelClamd)) ::chmod(paths::kCpanelClamd, 0644);
  if (!Present(paths::kChkservdConf)) return;
  // One rule finds and removes the monitor's entry: the lines that begin with "clamd".
  auto grep = Run({"grep", "^clamd", paths::kChkservdConf});
  // grep fails when no line matches, so the edit and the restart of the monitor happen only while
  // an entry is there. sed blanks the line, and the next scan stops here.
  if (!exec::Succeeded(grep) || grep.Stdout.empty()) return;
  Run({"sed", "-i", "s/^clamd.*//", paths::kChkservdConf});
  Run({paths::kRestartChkservd});
}

void testClamavCpanelPureftpd(protocol::Interaction& ctx) {
  auto conf = core::ReadFile(paths::kPureFtpdConf);
  if (!conf) return;
  // The commented-out directive triggers everything below. Once it is active, later scans return
  // here and no longer look at the service or the scan script.
  if (!kUploadScriptOff->Match(*conf)) return;
  // Kept local on purpose: an edit to the FTP server's configuration must not make ScanClamav
  // queue a daemon restart.
  bool changed = false;
  // For example, "#CallUploadScript   yes" becomes "CallUploadScript yes".
  const std::string text = kUploadScriptOff->ReplaceAllLiteral(*conf, "CallUploadScript yes");
  if (!WriteLogged(ctx, paths::kPureFtpdConf, text, "testClamavCpanelPureftpd",
                   "testClamavCpanelPureftpd:error:", changed)) {
    // Without the active directive the upload service would have no use, so nothing is installed.
    return;
  }
  if (IsSystemd(ctx)) {
    if (!Present(paths::kPureUploadScriptUnit)) {
      CopyTemplate(paths::kTemplatePureFtpdService, paths::kPureUploadScriptUnit);
      // systemd has to reread its units before it can enable the one just copied.
      Run({"systemctl", "--system", "daemon-reload"});
      Run({"systemctl", "enable", "pure-uploadscript"});
      Run({"systemctl", "stop", "pure-uploadscript"});
      Run({"systemctl", "start", "pure-uploadscript"});
    }
  } else if (!Present(paths::kPureFtpdInit)) {
    // Without systemd the init script is only copied, not started.
    CopyTemplate(paths::kTemplatePureFtpdInit, paths::kPureFtpdInit);
  }
  if (!Present(paths::kPureFtpdClamscan)) {
    CopyTemplate(paths::kTemplatePureFtpdClamscan, paths::kPureFtpdClamscan);
    ::chmod(paths::kPureFtpdClamscan, 0755);
  }
}

// Both paths must be known. False makes ScanClamav skip both configuration steps, which read and
// write at these paths.
bool testClamavConfigFilesExist(protocol::Interaction& ctx) {
  auto r = Result(ctx, "Clamav Configuration Files Exist", "critical");
  const auto* clamav = ClamavOf(ctx);
  const bool known =
      clamav != nullptr && !clamav->ClamdConfig.empty() && !clamav->FreshclamConfig.empty();
  if (known) {
    r.SetResult("pass", "verified", "");
  } else {
    r.SetResult("fail", "verified", "not configured");
  }
  Print(ctx, r);
  return known;
}

// Builds the token names and their values for RenderClamdConf, which applies them in this order.
std::vector<std::pair<std::string, std::string>> ClamdPlaceholders(protocol::Interaction& ctx,
                                                                   const ClamavPolicy& policy) {
  auto lines_of = [](std::string_view directive, const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
      std::string_view path = core::TrimSpace(p);
      // Blank entries and those with control characters are dropped, so each path yields exactly
      // one line: "/home" becomes "OnAccessIncludePath /home".
      if (path.empty() || !OneLine(path)) continue;
      out.append(directive).append(" ").append(path).append("\n");
    }
    return out;
  };
  const auto lists = getClamavIncludesExcludes(policy);

  std::string users;
  for (const auto& name : policy.UserExclude) {
    if (!OneLine(name)) continue;
    // The record lives in storage that the next lookup may overwrite, so its user ID is used at
    // once. Names without an account are skipped.
    const struct passwd* pw = ::getpwnam(name.c_str());
    if (pw == nullptr) continue;
    // clamd has a separate yes/no directive for user ID 0, so root is not written as a number.
    if (pw->pw_uid == 0) {
      users += "OnAccessExcludeRootUID yes\n";
    } else {
      users += fmt::format("OnAccessExcludeUID {}\n", pw->pw_uid);
    }
  }
  std::string dlp;
  for (const char* key : kDLPSettings) {
    // Going through the fixed key list instead of the map keeps the output order stable and
    // ignores unknown policy keys. Missing ones get no line.
    auto it = policy.Settings.find(key);
    if (it == policy.Settings.end() || !OneLine(it->second)) continue;
    dlp += fmt::format("{} {}\n", key, it->second);
  }
  // A directive with an empty argument stops clamd ("Missing argument"): such lines stay out.
  const std::string tcp = Setting("CLAMAV_TCPADDRESS");
  // This setting is used twice: here for the on-access limit and below, through
  // kSettingPlaceholders, for MaxFileSize itself.
  const std::string max_file = Setting("CLAMAV_MaxFileSize");

  // Entries with an empty value are needed too: they remove their token, which would otherwise
  // stay in the written configuration.
  std::vector<std::pair<std::string, std::string>> values = {
      {"SYSLOG", "LogSyslog yes"},
      {"TCPADDRESS", tcp.empty() ? "" : "TCPAddr " + tcp},
      {"USER", "root"},
      {"CLAMUKOSCANONACCESS",
       Setting("CLAMAV_PREVENTONACCESS") == "yes" ? "OnAccessPrevention yes\n" : ""},
      {"CLAMUKOSCANONOPEN", ""},
      {"CLAMUKOSCANONCLOSE", ""},
      {"CLAMUKOSCANONEXEC", ""},
      {"CLAMUKOINCLUDE", lines_of("OnAccessIncludePath", lists.includes)},
      {"CLAMUKOEXCLUDE", lines_of("OnAccessExcludePath", lists.excludes)},
      {"CLAMUKOMAXFILESIZE", max_file.empty() ? "" : "OnAccessMaxFileSize " + max_file},
      {"LocalSocket", IsCPanel(ctx) ? "/var/clamd" : Setting("CLAMAV_LocalSocket")},
      {"CLAMAVONACCUSER", users},
      {"CLAMAVDLPSETTINGS", dlp},
  };
  for (const char* key : kSettingPlaceholders) {
    // LogFile, for example, fills the token @@LogFile@@ from CLAMAV_LogFile.
    values.emplace_back(key, Setting(std::string("CLAMAV_") + key));
  }
  return values;
}

// Replaces each occurrence of a token, one key after the other, with the output of one key being
// the input of the next. A key whose token is absent changes nothing.
std::string RenderClamdConf(std::string_view tmpl,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out(tmpl);
  for (const auto& [key, value] : values) {
    const std::string token = "@@" + key + "@@";
    std::string next;
    std::size_t at = 0;
    // The search goes on behind the token in the old text, so an inserted value is not searched
    // again for the same key. In "a @@USER@@ b" the hit is at 2, the search resumes at 10, and the
    // result is "a root b".
    for (std::size_t hit; (hit = out.find(token, at)) != std::string::npos; at = hit + token.size()) {
      next.append(out, at, hit - at).append(value);
    }
    // A hit always moves this past zero, so zero means that the token was not found and the copy
    // can be skipped.
    if (at == 0) continue;
    next.append(out, at);
    out = std::move(next);
  }
  return out;
}

void testClamavConf(protocol::Interaction& ctx, const ClamavPolicy& policy, bool& changed) {
  const auto* clamav = ClamavOf(ctx);
  if (clamav == nullptr) return;
  const std::string path = clamav->ClamdConfig;
  auto current = core::ReadFile(path);
  auto tmpl = core::ReadFile(paths::kClamdTemplate);
  // Both files must be readable, so a missing clamd configuration is not created here.
  if (!current || !tmpl) return;
  std::string text = RenderClamdConf(*tmpl, ClamdPlaceholders(ctx, policy));
  const auto* system = SystemOf(ctx);
  if (system != nullptr && system->OS.Distro == "ubuntu" && system->OS.VersionMajor == "20") {
    // Has to happen before the comparison. Otherwise the text would differ from the installed file
    // on each scan and cause a rewrite and a restart every time.
    text = kPidFile->ReplaceAllLiteral(text, "");
  }
  // The whole file is compared, so a manual edit is enough to have it replaced by the rendered
  // text.
  if (text == *current) return;
  WriteLogged(ctx, path, text, "testClamavConf", "testClamavConf:error:", changed);
}

// Edits the existing file instead of rendering it, so directives not named here keep their values.
void testClamavFreshclamConf(protocol::Interaction& ctx, bool& changed) {
  const auto* clamav = ClamavOf(ctx);
  if (clamav == nullptr) return;
  const std::string path = clamav->FreshclamConfig;
  auto read = core::ReadFile(path);
  if (!read) return;
  std::string text = std::move(*read);
  const bool fix = ctx.Modes.Fix;
  bool edited = false;
  // A directive inside a comment is no directive: only a line that begins with it counts, and
  // a sample's commented-out line gets the active one added beside it.
  auto row = [&](std::string_view directive, std::string_view value) {
    const std::string pattern = "(?m)^" + core::QuoteMeta(directive) + " (.*)";
    // The changes of all rows add up in one flag, so the file is written at most once.
    edited |= VerifySetting(text, pattern, directive, " ", value, fix).changed;
  };

  const std::string proxy = Setting("HTTP_PROXY");
  const std::string port = Setting("HTTP_PROXY_PORT");
  // Both host and port are needed. With only one of them set, the other branch runs and, in Fix
  // mode, removes the proxy lines.
  if (!proxy.empty() && !port.empty()) {
    row("HTTPProxyServer", proxy);
    row("HTTPProxyPort", port);
    // freshclam refuses a directive without its argument.
    if (auto user = Setting("HTTP_PROXY_USERNAME"); !user.empty()) row("HTTPProxyUsername", user);
    if (auto password = Setting("HTTP_PROXY_PASSWORD"); !password.empty()) {
      row("HTTPProxyPassword", password);
    }
  } else if (fix && kProxyLine->Match(text)) {
    text = kProxyRest->ReplaceAllLiteral(text, "");
    edited = true;
  }
  // Only switches the directive on; any other setting leaves an existing line as it is.
  if (Setting("CLAMAV_SAFEBROWSING") == "yes") row("SafeBrowsing", "yes");
  // freshclam refuses to run while the sample's Example line is active.
  if (fix && kExampleLine->Match(text)) {
    text = kExampleLine->ReplaceAllLiteral(text, "#Example");
    edited = true;
  }
  row("DatabaseOwner", "root");
  row("LogSyslog", "yes");

  // The file may hold the proxy password: only root reads it, whatever its mode was.
  if (edited) {
    WriteLogged(ctx, path, text, "testClamavFreshclamConf", "testClamavFreshclamConf:error:",
                changed, 0600, core::WriteMode::Exact(0600));
  } else {
    ::chmod(path.c_str(), 0600);
  }
}

void testClamavFilesOwnership(protocol::Interaction& ctx) {
  (void)ctx;
  // The owner follows the account that exists on the host: clamupdate if there is one, otherwise
  // clamav.
  const std::string owner =
      ::getpwnam("clamupdate") != nullptr ? "clamupdate:clamupdate" : "clamav:root";
  for (const char* dir : {paths::kClamavData, paths::kClamavLogs}) {
    // Missing directories are created first, because the recursive change of owner below needs
    // them. Errors of both steps are dropped.
    if (!Present(dir)) (void)core::MakeDirsNoFollow(dir, 0755);
  }
  for (const char* dir : {paths::kClamavData, paths::kClamavLogs}) {
    Run({paths::kChown, "-R", owner, dir});
  }
}

void ScanClamav(protocol::Interaction& ctx) {
  ctx.OutputScanHeader2("Checking Clamav");
  // The checks read the stored ClamAV record, so it is refreshed before the first of them.
  if (ctx.Sysinfo != nullptr) ctx.Sysinfo->Update("clamav");
  // Read before the installation check, so a missing policy file gets its defaults even on a host
  // without ClamAV.
  const ClamavPolicy policy = ReadClamavPolicy(paths::kMalwarePolicy);

  if (!testClamavIsInstalled(ctx)) return;
  testClamavIsEnabled(ctx);
  testClamavIsRunning(ctx, policy);
  testClamavHealthCheck(ctx);
  testClamavVersion(ctx);
  testClamavRealtimeMalware(ctx);
  if (IsCPanel(ctx)) {
    testClamavCpanel3rdParty(ctx);
    testClamavCpanelPureftpd(ctx);
  }
  // Set by either configuration step, so two edited files still queue only one restart.
  bool changed = false;
  if (testClamavConfigFilesExist(ctx)) {
    testClamavConf(ctx, policy, changed);
    testClamavFreshclamConf(ctx, changed);
  }
  testClamavFilesOwnership(ctx);
  if (changed) {
    QueueTasks(ctx, {{kTaskRestartClamav, ""}});
    // Sysinfo can't be null here, because testClamavIsInstalled would have returned false. The
    // refresh lets later readers see the record after the edits.
    ctx.Sysinfo->Update("clamav");
  }
}

}  // namespace hxscan
