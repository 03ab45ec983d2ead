// The checks of the server itself: three directives of the main configuration, the HSTS header
// file, mod_ssl's TLS settings and the repairs under Plesk and DirectAdmin.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/error.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/path.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_paths.h"
#include "sysinfo/apache.h"

namespace hxscan {

namespace {

// Only active lines: a commented directive is left as it is and does not count as set.
constinit const core::ConstRegex kTraceEnable(R"((?m)^[ \t]*TraceEnable[ \t]+(.*)$)");
constinit const core::ConstRegex kServerSignature(R"((?m)^[ \t]*ServerSignature[ \t]+(.*)$)");
constinit const core::ConstRegex kServerTokens(R"((?m)^[ \t]*ServerTokens[ \t]+(.*)$)");

constinit const core::ConstRegex kSSLProtocol("SSLProtocol (.*)");
constinit const core::ConstRegex kSSLCipherSuite("SSLCipherSuite (.*)");
constinit const core::ConstRegex kSSLHonorCipherOrder("SSLHonorCipherOrder (.*)");

constexpr std::string_view kPleskPoweredBy = "Header add X-Powered-By PleskLin";

bool ValidServerSignature(std::string_view v) { return ValidChoice(v, {"On", "Off", "EMail"}); }
bool ValidServerTokens(std::string_view v) {
  return ValidChoice(v, {"Full", "OS", "Min", "Minimal", "Minor", "Major", "Prod", "ProductOnly"});
}

core::Status Symlink(const std::string& target, const std::string& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    return core::Fail("symlink {} {}: {}", target, link, core::ErrnoText(errno));
  }
  return {};
}

std::string ConfsPath(const sysinfo::apache::Apache& apache, std::string_view name) {
  return core::Join({apache.PathConfs, name});
}

}  // namespace

// --- Apache settings ---

PendingLine testApacheTraceEnable(protocol::Interaction& ctx, std::string& buffer) {
  auto r = NewTestResult("TraceEnable setting", "c_apache", "web", "moderate", ctx.Modes.Fix);
  return DirectiveRow(buffer, *kTraceEnable, "TraceEnable", "Off", "TraceEnable", ctx.Modes.Fix, r);
}

PendingLine testApacheServerSignature(protocol::Interaction& ctx, std::string& buffer) {
  auto r = NewTestResult("ServerSignature setting", "c_apache", "web", "moderate", ctx.Modes.Fix);
  std::string value = Setting("APACHE_SERVERSIG");
  if (value.empty()) {
    r.SetResult("info", "not fixed", "no ServerSignature configured");
    return {r, false};
  }
  auto line = DirectiveRow(buffer, *kServerSignature, "ServerSignature", value, "APACHE_SERVERSIG",
                           ctx.Modes.Fix, r, ValidServerSignature);
  if (line.changed) line.result.Message = value;
  return line;
}

// No line of its own unless the setting is refused.
std::optional<PendingLine> testApacheServerTokens(protocol::Interaction& ctx, std::string& buffer) {
  std::string value = Setting("APACHE_SERVERTOK");
  if (value.empty()) return std::nullopt;
  auto r = NewTestResult("ServerTokens setting", "c_apache", "web", "moderate", ctx.Modes.Fix);
  auto line = DirectiveRow(buffer, *kServerTokens, "ServerTokens", value, "APACHE_SERVERTOK",
                           ctx.Modes.Fix, r, ValidServerTokens);
  if (line.result.Result == "fail") return line;
  line.result.Hidden = true;
  return line;
}

void scanApacheHttpd(protocol::Interaction& ctx, bool& changed) {
  const auto* apache = ApacheOf(ctx);
  if (apache == nullptr) return;
  auto read = core::ReadFile(apache->PathConf);
  if (!read) {
    LogError(ctx, "scanApacheHttpd:error:", read.error());
    return;
  }
  std::string buffer = std::move(*read);
  ctx.OutputScanHeader2("Checking Apache Settings");
  std::vector<PendingLine> lines;
  lines.push_back(testApacheTraceEnable(ctx, buffer));
  lines.push_back(testApacheServerSignature(ctx, buffer));
  if (auto tokens = testApacheServerTokens(ctx, buffer)) lines.push_back(std::move(*tokens));
  bool any = false;
  for (const auto& l : lines) any = any || l.changed;
  FinishFile(ctx, apache->PathConf, buffer, lines, any, "scanApacheHttpd", "scanApacheHttpd:error:",
             changed);
}

// --- HSTS ---

std::string hstsHeaderValue() {
  std::string max_age = Setting("APACHE_HSTS_MAX_AGE");
  if (max_age.empty()) max_age = "63072000";
  std::string value = "max-age=" + max_age;
  if (Setting("APACHE_HSTS_INCLUDESUBDOMAINS") == "yes") value += "; includeSubDomains";
  if (Setting("APACHE_HSTS_PRELOAD") == "yes") value += "; preload";
  return value;
}

std::string buildApacheHSTSConf(std::string_view header_value) {
  return fmt::format(
      "# Managed by QUV - do not edit.\n"
      "# This file is generated from APACHE_HSTS* settings.\n"
      "\n"
      "Header always set Strict-Transport-Security \"{}\"\n",
      header_value);
}

void scanApacheHSTS(protocol::Interaction& ctx, bool& changed) {
  const auto* apache = ApacheOf(ctx);
  if (apache == nullptr) return;
  ctx.OutputScanHeader2("Checking Apache HSTS Settings");
  auto r = NewTestResult("HSTS header", "c_apache", "web", "moderate", ctx.Modes.Fix);
  const std::string path = ConfsPath(*apache, paths::kHSTSName);
  if (Setting("APACHE_HSTS") == "yes") {
    std::string max_age = Setting("APACHE_HSTS_MAX_AGE");
    if (!max_age.empty() && !ValidDigits(max_age)) {
      r.SetResult("fail", "not fixed", InvalidValueMessage("APACHE_HSTS_MAX_AGE"));
      Print(ctx, r);
      return;
    }
    std::string header = hstsHeaderValue();
    std::string wanted = buildApacheHSTSConf(header);
    auto current = core::ReadFile(path);
    if (current && *current == wanted) {
      r.SetResult("pass", "verified", header);
    } else if (ctx.Modes.Fix) {
      if (WriteLogged(ctx, path, wanted, "scanApacheHSTS", "scanApacheHSTS:error:write:", changed)) {
        r.SetResult("pass", "verified", header);
      } else {
        r.SetResult("fail", "not fixed", "error writing HSTS conf");
      }
    } else {
      r.SetResult("fail", "not fixed", "");
    }
  } else if (!PathPresent(path)) {
    r.SetResult("pass", "verified", "disabled");
  } else if (ctx.Modes.Fix) {
    if (auto removed = ctx.RBCRemove(path); removed) {
      changed = true;
      r.SetResult("pass", "verified", "disabled");
    } else {
      LogError(ctx, "scanApacheHSTS:error:remove:", removed.error());
      r.SetResult("fail", "not fixed", removed.error().text());
    }
  } else {
    r.SetResult("info", "not fixed", "HSTS conf present but APACHE_HSTS is off");
  }
  Print(ctx, r);
}

// --- mod_ssl ---

std::string SSLProtocolPreset(std::string_view setting) {
  if (setting == "TLS+SSLv3" || setting == "TLS/SSLv3") return "ALL -SSLv2";
  if (setting == "TLS 1.2 only") return "-ALL +TLSv1.2";
  return "-ALL +TLSv1 +TLSv1.1 +TLSv1.2";
}

std::string SSLCipherSuitePreset(std::string_view setting) {
  if (setting == "medium") return "ALL:!ADH:!LOW:!SSLv2:!EXP:+HIGH:+MEDIUM";
  return "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
         "ECDHE-ECDSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:"
         "AES128-GCM-SHA256:AES256-GCM-SHA384:!aNULL:!eNULL:!EXPORT:!DES:!RC4:!MD5:!PSK:!aECDH:"
         "!CAMELLIA:!3DES:!DSS:!SHA1";
}

PendingLine testApacheSSLProtocol(protocol::Interaction& ctx, std::string& buffer) {
  std::string preset = Setting("APACHE_SSLPROTOCOL");
  bool fix = ctx.Modes.Fix && preset != "custom";
  auto r = NewTestResult("Strong SSLProtocol", "c_apache", "web", "moderate", ctx.Modes.Fix);
  return DirectiveRow(buffer, *kSSLProtocol, "SSLProtocol", SSLProtocolPreset(preset),
                      "APACHE_SSLPROTOCOL", fix, r);
}

PendingLine testApacheSSLCipherSuite(protocol::Interaction& ctx, std::string& buffer) {
  std::string preset = Setting("APACHE_SSLCIPHERSUITE");
  bool fix = ctx.Modes.Fix && preset != "custom";
  auto r = NewTestResult("Strong SSLCipherSuite", "c_apache", "web", "moderate", ctx.Modes.Fix);
  return DirectiveRow(buffer, *kSSLCipherSuite, "SSLCipherSuite", SSLCipherSuitePreset(preset),
                      "APACHE_SSLCIPHERSUITE", fix, r);
}

PendingLine testApacheSSLHonorCipherOrder(protocol::Interaction& ctx, std::string& buffer) {
  auto r = NewTestResult("SSLHonorCipherOrder", "c_apache", "c_web", "high", ctx.Modes.Fix);
  return DirectiveRow(buffer, *kSSLHonorCipherOrder, "SSLHonorCipherOrder", "On",
                      "SSLHonorCipherOrder", ctx.Modes.Fix, r);
}

void scanApacheModSSL(protocol::Interaction& ctx, bool& changed) {
  if (!TestModule(ctx, {"SSL module", "mod_ssl", "", "", "", "ssl module not installed"})) return;
  const auto* apache = ApacheOf(ctx);
  const std::string path = ConfsPath(*apache, paths::kModSSLName);
  auto read = core::ReadFile(path);
  if (!read) {
    LogError(ctx, "scanApacheModSSL:error:", read.error());
    return;
  }
  std::string buffer = std::move(*read);
  ctx.OutputScanHeader2("Checking mod_ssl Settings");
  std::vector<PendingLine> lines;
  lines.push_back(testApacheSSLProtocol(ctx, buffer));
  lines.push_back(testApacheSSLCipherSuite(ctx, buffer));
  lines.push_back(testApacheSSLHonorCipherOrder(ctx, buffer));
  bool any = false;
  for (const auto& l : lines) any = any || l.changed;
  FinishFile(ctx, path, buffer, lines, any && ctx.Modes.Fix, "scanApacheModSSL", "scanHttpd:error:",
             changed);
}

// --- Control panels ---

void scanApachePlesk(protocol::Interaction& ctx, bool& changed) {
  if (!ctx.Modes.Fix) return;
  const auto* apache = ApacheOf(ctx);
  if (apache == nullptr) return;
  const std::string path = core::Join({apache->PathRoot, paths::kPleskServerConf});
  auto read = core::ReadFile(path);
  if (!read || read->find(kPleskPoweredBy) == std::string::npos) return;
  std::string text = std::move(*read);
  for (auto pos = text.find(kPleskPoweredBy); pos != std::string::npos;
       pos = text.find(kPleskPoweredBy, pos)) {
    text.erase(pos, kPleskPoweredBy.size());
  }
  (void)WriteLogged(ctx, path, text, "scanApachePlesk", "scanApachePlesk:error:", changed);
}

void testDirectAdminConfInclude(protocol::Interaction& ctx, bool& changed) {
  const auto* apache = ApacheOf(ctx);
  if (apache == nullptr) return;
  auto read = core::ReadFile(apache->PathConf);
  if (!read) {
    LogError(ctx, "testDirectAdminConfInclude:error:", read.error());
    return;
  }
  auto lines = core::SplitLines(*read);
  for (const auto& line : lines.lines) {
    if (line.starts_with(paths::kHttpdConfDInclude)) return;
  }
  std::string text = *read + "\n" + paths::kHttpdConfDInclude + "\n";
  (void)WriteLogged(ctx, apache->PathConf, text, "testDirectAdminConfInclude",
                    "testDirectAdminConfInclude:error:", changed);
}

void testDirectAdminLogsSymlink(protocol::Interaction& ctx) {
  if (PathPresent(paths::kVarLogHttpd)) return;
  if (auto made = Symlink(paths::kHttpdLogs, paths::kVarLogHttpd); !made) {
    LogError(ctx, "testDirectAdminLogsSymlink:error:", made.error());
  }
}

void testDirectAdminModulesSymlink(protocol::Interaction& ctx) {
  if (PathPresent(paths::kHttpdModules)) return;
  std::string target;
  struct stat st;
  if (::stat(paths::kLib64Apache, &st) == 0) {
    target = paths::kLib64Apache;
  } else if (::stat(paths::kLibApache, &st) == 0) {
    target = paths::kLibApache;
  } else {
    return;
  }
  if (auto made = Symlink(target, paths::kHttpdModules); !made) {
    LogError(ctx, "testDirectAdminModulesSymlink:error:", made.error());
  }
}

void scanApacheDirectAdmin(protocol::Interaction& ctx, bool& changed) {
  testDirectAdminConfInclude(ctx, changed);
  testDirectAdminLogsSymlink(ctx);
  testDirectAdminModulesSymlink(ctx);
}

}  // namespace hxscan
