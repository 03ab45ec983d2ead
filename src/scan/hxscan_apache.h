// The Apache scan: the checks of the server's own settings, its TLS module, its web-firewall
// modules and the reverse-proxy sites, one result line each, with repairs in fix mode through the
// run's revertible writer, one configuration test after any change, and a revert of every change
// of the run when that test fails.
//
// Every check reads the Apache record of the context's inventory hub, the control panel of its
// host record and the process-wide settings store. Each check takes the context and the scan's
// changed flag, which it sets only after a configuration file was written, created or removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/hxscan.h"

namespace protocol {
struct Interaction;
}
namespace sysinfo::apache {
class Apache;
}

namespace hxscan {

// Runs the Apache checks of one kind ("all" when empty; "httpd", "mod_ssl", "mod_evasive",
// "mod_security", "waf", "mod_qos", "vwaf"; any other kind runs only the control-panel checks) and
// gives the changed flag:
// - nothing (false) when APACHE_IGNORE is "on", Apache is not installed or older than "2.2" (plain
//   text comparison), or the context has no inventory;
// - waits, polling every 50 ms, while another scan of this process runs;
// - prints the installation line; an EasyApache 3 server ends the scan there (false);
// - after a change, tests the configuration: a failure reverts every change the run's writer
//   recorded and gives false; a time-out keeps the changes and gives true; in fix mode queues
//   task 11 after a passed test, and always tasks 60 and 61 with mode "f" (not after a failure).
bool ScanApache(protocol::Interaction& ctx, std::string_view kind);

// --- The checks, in the scan's order ---

void scanApacheHttpd(protocol::Interaction& ctx, bool& changed);
void scanApacheHSTS(protocol::Interaction& ctx, bool& changed);
void scanApacheModSSL(protocol::Interaction& ctx, bool& changed);
void scanApacheModEvasive(protocol::Interaction& ctx, bool& changed);
void scanApacheModSecurity(protocol::Interaction& ctx, bool& changed);
void scanApacheModQOS(protocol::Interaction& ctx, bool& changed);
void scanApacheWAF(protocol::Interaction& ctx, bool& changed);
void scanApacheVWAF(protocol::Interaction& ctx, bool& changed);
void scanApachePlesk(protocol::Interaction& ctx, bool& changed);
void scanApacheDirectAdmin(protocol::Interaction& ctx, bool& changed);

// --- Pieces the checks share ---

// The Apache record of the context's hub; nullptr when there is none.
sysinfo::apache::Apache* ApacheOf(protocol::Interaction& ctx);

// A setting of the process-wide store (empty when not set).
std::string Setting(std::string_view key);

// The result line of one directive row of a file, printed once the file has been written.
struct PendingLine {
  TestResult result;
  bool changed = false;  // the row changed the file's text
};

// Ends the directive rows of one file: when `write`, writes `content` to `path` through the run's
// writer (WriteLogged with `op` and `error_tag`); then prints every line. A failed write turns
// each line whose row changed the text into "fail" / "not fixed" with the error's text.
void FinishFile(protocol::Interaction& ctx, const std::string& path, std::string_view content,
                std::vector<PendingLine>& lines, bool write, std::string_view op,
                std::string_view error_tag, bool& changed);

// A directive row on an in-memory text: VerifySetting with `pattern`, key, one blank and the
// value, mapped by SetDirectiveResult. A value that ValidValue refuses (or that `valid` refuses,
// when given) leaves the text alone and gives "fail" / "not fixed" / "invalid value for
// VALUE_KEY".
PendingLine DirectiveRow(std::string& buffer, const core::Regex& pattern, std::string_view key,
                         std::string_view value, std::string_view value_key, bool fix,
                         TestResult result, bool (*valid)(std::string_view) = nullptr);

// Module checks: one line "pass" / "verified" with the module's package when its entry is
// installed, else (after a successful installation, when `install_status` is given) "pass" with
// that status, else "fail" / "not fixed" with `missing`. Severity "critical", category "web".
struct ModuleCheck {
  std::string_view name;      // "SSL module", ...
  std::string_view entry;     // "mod_ssl", ...
  std::string_view package_dpkg;  // empty: cannot be installed
  std::string_view package_rpm;
  std::string_view install_status;
  std::string_view missing;
};
bool TestModule(protocol::Interaction& ctx, const ModuleCheck& check);

// Installs a module package: only in fix mode, with AIR_GAPPED not "yes", the full product
// installed and not a rules-only installation; through the package inventory's Install.
bool InstallModule(protocol::Interaction& ctx, std::string_view package_dpkg,
                   std::string_view package_rpm);

// Anything at the path, a dangling symbolic link included.
bool PathPresent(const std::string& path);

// A switched-off module's configuration file goes, through the run's writer, in any mode; that
// alone does not count as a change. A failed removal is logged "OP:error:remove:%s".
void RemoveSwitchedOff(protocol::Interaction& ctx, const std::string& path, std::string_view op);

// Whether the host's control panel is Plesk, cPanel, DirectAdmin.
bool IsPlesk(protocol::Interaction& ctx);
bool IsCPanel(protocol::Interaction& ctx);
bool IsDirectAdmin(protocol::Interaction& ctx);
// The package list is dpkg's.
bool IsDPKG(protocol::Interaction& ctx);

// --- Parts of the checks that tests reach directly ---

// The addresses of the access list (its own and the built-in entries) that have not expired, in
// list order.
core::Result<std::vector<std::string>> AccessListAddresses(const std::string& path);
// mod_evasive's whitelist: its heading line, then "    DOSWhitelist IP" per valid address or
// network (others are logged and left out).
std::string EvasiveWhitelist(protocol::Interaction& ctx, const std::vector<std::string>& addresses);


// The directive rows of the main configuration and of ssl.conf, on the caller's in-memory text.
// ServerTokens has no line of its own (its line is hidden) unless its setting is refused; nothing
// when APACHE_SERVERTOK is empty.
PendingLine testApacheTraceEnable(protocol::Interaction& ctx, std::string& buffer);
PendingLine testApacheServerSignature(protocol::Interaction& ctx, std::string& buffer);
std::optional<PendingLine> testApacheServerTokens(protocol::Interaction& ctx, std::string& buffer);
PendingLine testApacheSSLProtocol(protocol::Interaction& ctx, std::string& buffer);
PendingLine testApacheSSLCipherSuite(protocol::Interaction& ctx, std::string& buffer);
PendingLine testApacheSSLHonorCipherOrder(protocol::Interaction& ctx, std::string& buffer);

// The HSTS header value: "max-age=" and APACHE_HSTS_MAX_AGE ("63072000" when empty), then
// "includeSubDomains" and "preload" by their switches, joined by "; ".
std::string hstsHeaderValue();
// The whole HSTS file for a header value.
std::string buildApacheHSTSConf(std::string_view header_value);

// The SSLProtocol and SSLCipherSuite values of the presets.
std::string SSLProtocolPreset(std::string_view setting);
std::string SSLCipherSuitePreset(std::string_view setting);

// The read and write connection state limits (`apacheGetStateLimits`).
struct StateLimits {
  std::string read;
  std::string write;
};
StateLimits apacheGetStateLimits(std::string_view apache_version);

}  // namespace hxscan
