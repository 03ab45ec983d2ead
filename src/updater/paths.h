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
