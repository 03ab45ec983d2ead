// The HIDS installation state: one process-wide record of the HIDS manager component, refreshed by
// StateUpdate and read by the whole component. It has no lock: one task per program uses it, and
// nothing refreshes it while another operation of the component reads it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/regex.h"

namespace c_ossec_typedef {

// A HIDS package as the version query found it.
struct TStateRPM {
  std::string RPM;  // the query's line (rpm), or name "." version (dpkg)
  std::string Version;
  bool operator==(const TStateRPM&) const = default;
};

// A HIDS daemon: running when the process list showed it, and its program.
struct TStateDaemon {
  bool IsRunning = false;
  std::string PathBin;
  bool operator==(const TStateDaemon&) const = default;
};

// A HIDS package as the package query found it.
struct TStatePackage {
  std::string Name;
  std::string RPM;  // the whole trimmed query line
  std::string Version;
  bool operator==(const TStatePackage&) const = default;
};

}  // namespace c_ossec_typedef

namespace c_ossec {

inline constexpr const char* kHomePath = "/var/ossec";
inline constexpr const char* kExecdMarker = "/var/ossec/bin/ossec-execd";
inline constexpr const char* kControl = "/var/ossec/bin/ossec-control";
inline constexpr const char* kGlobalDBQueue = "/var/ossec/queue/db/global.db";
inline constexpr const char* kGlobalDBVar = "/var/ossec/var/db/global.db";
inline constexpr const char* kUser = "ossec";

// The seven daemons a process query looks for (ps shows at most 15 characters of a name).
inline constexpr const char* kDaemons[] = {"ossec-dbd",       "ossec-maild",     "ossec-execd",
                                           "ossec-analysisd", "ossec-logcollec", "ossec-syscheckd",
                                           "ossec-monitord"};

struct TState {
  bool Installed = false;
  std::string PathHome;
  std::string PathBin;    // home and "/bin/"
  std::string PathConf;   // home and "/etc/ossec.conf"
  std::string PathEtc;    // home and "/etc/"
  std::string PathRulesD; // home and "/etc/rules.d/"
  std::map<std::string, c_ossec_typedef::TStateRPM> RPM;  // packages by name (version query)
  std::vector<c_ossec_typedef::TStatePackage> Packages;   // package query, appended
  std::map<std::string, c_ossec_typedef::TStateDaemon> Daemons;
  bool Running = false;
  std::string Version;
  int Uid = -1;  // unknown until the ossec user is looked up
  int Gid = -1;
  bool Server = false;
  bool Agent = false;
  bool Hybrid = false;
  bool MySQL = false;
  std::string GlobalDBPath = kGlobalDBQueue;
};

// The state of this process.
TState& State();
// Empties the state again (for tests); InitZIB's tables stay.
void ResetState();

// --- The refresh, on texts: each takes the query's output lines ---

// Package query lines: every trimmed line matching "(ossec-hids[^\d]*)-([\d\.-]+)\..*" gives a
// package named by group 1, version group 2.
std::vector<c_ossec_typedef::TStatePackage> ParsePackageLines(const std::vector<std::string>& lines);

// Process query lines: the seven daemons not running, then every line's process name (the line
// with the match of "([0-9]+)?.*([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) ([a-z-]*)" replaced by group
// 3) running, with its program under `bin_path`.
std::map<std::string, c_ossec_typedef::TStateDaemon> ParseProcessLines(
    const std::vector<std::string>& lines, const std::string& bin_path);

// What a version query found: the version (from the first line) and packages by name; Logs are
// the lines the dpkg form reports through the error log.
struct VersionFound {
  bool any = false;  // at least one line
  std::string Version;
  std::map<std::string, c_ossec_typedef::TStateRPM> RPM;
  std::vector<std::string> Logs;
};
VersionFound ParseRPMVersionLines(const std::vector<std::string>& lines);
// The dpkg form skips lines of packages that are not installed or only left configured (the
// second status letter "n" or "c").
VersionFound ParseDPKGVersionLines(const std::vector<std::string>& lines);

// The installation type from the package names: server when "ossec-hids-server" is there; agent
// or hybrid when exactly that one of the two is there; otherwise none.
struct InstallationType {
  bool Server = false;
  bool Agent = false;
  bool Hybrid = false;
};
InstallationType InstallationTypeOf(const std::map<std::string, c_ossec_typedef::TStateRPM>& rpm);

// The global database for a HIDS version: a version of only digits with at most one point is
// compared with "4.3" (not lower: queue/db, lower: var/db); any other text containing "4.2" gives
// var/db, the rest queue/db.
std::string GlobalDBPath(const std::string& version);

// The map in source form, as the installation-type trace logs it:
// map[string]c_ossec_typedef.TStateRPM{"name":c_ossec_typedef.TStateRPM{RPM:"...", Version:"..."}}
std::string FormatRPMMap(const std::map<std::string, c_ossec_typedef::TStateRPM>& rpm);

}  // namespace c_ossec
