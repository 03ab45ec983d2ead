// Fixed paths of the updater.
#pragma once

namespace zib::paths {

inline constexpr const char* kLogDir = "/var/quv/log";
inline constexpr const char* kLogFile = "/var/quv/log/zib.log";
inline constexpr const char* kSettingsFile = "/var/quv/etc/config";
inline constexpr const char* kInstaller = "/var/quv/bin/zib_setup";
inline constexpr const char* kTemplates = "/var/quv/data/templates";

// The owner of the product's writable directories.
inline constexpr const char* kProductUser = "vorlex";

}  // namespace zib::paths

namespace zib::paths {
// The vendor's download hosts, mirrors after the update server in the yum mirror lists.
inline constexpr const char* kDownloadHosts[3] = {"dl1.morvane.com", "dl2.morvane.com",
                                                  "dl3.morvane.com"};
}  // namespace zib::paths

namespace zib::paths {
inline constexpr const char* kUpdatesDir = "/var/quv/updates";
// Unpacked rule feeds, one directory per key; the feed's under kFeedDirName.
inline constexpr const char* kRulesRoot = "/var/quv/data/rules";
inline constexpr const char* kFeedDirName = "vulnerability-scanner";
inline constexpr const char* kFeedStaging = "/var/quv/data/rules/vulnerability-scanner";
inline constexpr const char* kVulsDir = "/var/lib/vuls";
inline constexpr const char* kVulsConfig = "/var/lib/vuls/config.toml";
inline constexpr const char* kVulsTemplate = "/var/quv/data/templates/template.vuls-config.toml";
inline constexpr const char* kManifest = "/var/quv/data/rdmanifest.json";
inline constexpr const char* kOssecDecoders = "/var/quv/data/rules/ossec/etc";
inline constexpr const char* kOssecRules = "/var/quv/data/rules/ossec/rules";
inline constexpr const char* kAptSources = "/etc/apt/sources.list.d";
inline constexpr const char* kApt = "/usr/bin/apt";
inline constexpr const char* kSystemctl = "/bin/systemctl";
inline constexpr const char* kTar = "/bin/tar";
inline constexpr const char* kMv = "/bin/mv";
}  // namespace zib::paths
