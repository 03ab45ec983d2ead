// The ClamAV scan: installed, enabled, running, a repair of a broken installation, version and
// real-time state, the cPanel upload-scan adaptation, the daemon configuration from the product's
// template, the updater configuration and the ownership of ClamAV's data and log directories.
// After a configuration change it queues task 31 (start ClamAV) and rebuilds the ClamAV area.
//
// Several steps act in any mode and print no line (the enable and chkconfig commands, the cPanel
// steps, the daemon configuration, the ownership); what waits for fix mode says so below.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/hxscan.h"

namespace protocol {
struct Interaction;
}

namespace hxscan {

namespace paths {
inline constexpr const char* kClamdTemplate = "/var/quv/data/templates/template.clamd.conf";
inline constexpr const char* kMalwarePolicy = "/var/quv/etc/malware-detection.json";
// The installation the repair looks at, and the package manager it runs.
inline constexpr const char* kClamdProgram = "/usr/sbin/clamd";
inline constexpr const char* kFreshclamProgram = "/usr/bin/freshclam";
inline constexpr const char* kYum = "/usr/bin/yum";
inline constexpr const char* kSystemctl = "/bin/systemctl";
inline constexpr const char* kChkconfig = "/sbin/chkconfig";
inline constexpr const char* kCp = "/usr/bin/cp";
inline constexpr const char* kChown = "/bin/chown";
// cPanel's own daemon and its service monitor.
inline constexpr const char* kCpanelClamd = "/usr/local/cpanel/3rdparty/bin/clamd";
inline constexpr const char* kChkservdConf = "/etc/chkserv.d/chkservd.conf";
inline constexpr const char* kRestartChkservd = "/scripts/restartsrv_chkservd";
// pure-ftpd's upload scanning on cPanel.
inline constexpr const char* kPureFtpdConf = "/etc/pure-ftpd.conf";
inline constexpr const char* kPureUploadScriptUnit = "/etc/systemd/system/pure-uploadscript.service";
inline constexpr const char* kPureFtpdInit = "/etc/init.d/pure-ftpd";
inline constexpr const char* kPureFtpdClamscan = "/etc/pure-ftpd/clamscan.sh";
inline constexpr const char* kTemplatePureFtpdService = "/var/quv/data/templates/template.pure-ftpd.service";
inline constexpr const char* kTemplatePureFtpdInit = "/var/quv/data/templates/template.pure-ftpd.init";
inline constexpr const char* kTemplatePureFtpdClamscan =
    "/var/quv/data/templates/template.pure-ftpd.clamscan";
inline constexpr const char* kClamavData = "/var/lib/clamav";
inline constexpr const char* kClamavLogs = "/var/log/clamav";
}  // namespace paths

// What the scan reads of the malware-scan policy.
struct ClamavPolicy {
  std::vector<std::string> Include;      // paths scanned on access
  std::vector<std::string> Exclude;      // paths left out
  std::vector<std::string> UserExclude;  // users whose files are left out
  std::map<std::string, std::string> Settings;
};

// The policy's lists, read through the policy document's reader (which creates a missing file
// with the defaults and rewrites one that normalising changed); an unreadable policy gives the
// defaults.
ClamavPolicy ReadClamavPolicy(const std::string& path);

// Runs the ClamAV checks (nothing but the header and the installation line when ClamAV is not
// installed).
void ScanClamav(protocol::Interaction& ctx);

// --- The checks, in the scan's order ---

bool testClamavIsInstalled(protocol::Interaction& ctx);
void testClamavIsEnabled(protocol::Interaction& ctx);
void testClamavIsRunning(protocol::Interaction& ctx, const ClamavPolicy& policy);
// Only in fix mode, with /usr/bin/yum present, both programs present, one of them a symbolic
// link and AIR_GAPPED not "yes": reinstalls the packages and prints the outcome.
void testClamavHealthCheck(protocol::Interaction& ctx);
void testClamavVersion(protocol::Interaction& ctx);
void testClamavRealtimeMalware(protocol::Interaction& ctx);
void testClamavCpanel3rdParty(protocol::Interaction& ctx);
void testClamavCpanelPureftpd(protocol::Interaction& ctx);
bool testClamavConfigFilesExist(protocol::Interaction& ctx);
void testClamavConf(protocol::Interaction& ctx, const ClamavPolicy& policy, bool& changed);
void testClamavFreshclamConf(protocol::Interaction& ctx, bool& changed);
void testClamavFilesOwnership(protocol::Interaction& ctx);

// The on-access include and exclude lists: the policy's paths in its order.
struct IncludesExcludes {
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
};
IncludesExcludes getClamavIncludesExcludes(const ClamavPolicy& policy);

// --- The daemon configuration, on texts ---

// The 46 placeholder values in replacement order: the 13 computed ones, then the 33 settings.
// A value that would be a directive without its argument (TCPAddr, OnAccessMaxFileSize with an
// empty setting) is left empty, and so is every list entry holding a control character, so that
// no value adds a line of its own.
std::vector<std::pair<std::string, std::string>> ClamdPlaceholders(protocol::Interaction& ctx,
                                                                   const ClamavPolicy& policy);

// Each "@@KEY@@" of the template replaced by its value, key by key in order.
std::string RenderClamdConf(std::string_view tmpl,
                            const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace hxscan
