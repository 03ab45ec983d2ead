// Fixed paths of the host that the core services work on. A function that works on a file takes
// its path; these are the callers' arguments.
#pragma once

namespace core::paths {

// The product's home directory.
inline constexpr const char* kProductHome = "/var/quv";

// The product's settings file and the schema it is read against.
inline constexpr const char* kSettingsFile = "/var/quv/etc/config";
inline constexpr const char* kSettingsSchema = "/var/quv/etc/config.json";

// Backups of the revertible writer: one directory per file, named by the file's full path.
inline constexpr const char* kRevertibleBackups = "/var/quv/rbc";
// The earlier product generation's backup store, which the file helpers' revert looks in.
inline constexpr const char* kLegacyBackups = "/var/xog/rbc";

// Present in a Docker container: the programs then skip the firewall tool lookup at start.
inline constexpr const char* kContainerMarker = "/.dockerenv";

// Host name of the vendor's update server, fixed when the programs are built.
inline constexpr const char* kUpdateServerHost = ZIB_UPDATE_HOST;

}  // namespace core::paths
