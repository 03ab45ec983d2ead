// The nginx inventory: whether nginx is installed (by its package), its version, executable,
// configuration file and directories, module directory and error log, the ModSecurity connector
// module, the user and group its configuration names, whether it runs, and the outcome of the
// last configuration test.
//
// Every command runs without a shell; only the configuration test has a deadline. A command
// "succeeds" when it was started and ended with status 0. Nothing here reports an error: what
// cannot be found stays empty or false.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/packages.h"
#include "sysinfo/processes.h"

namespace sysinfo::nginx {

// One entry of the module table. The entry exists whether or not its package is installed.
struct Module {
  std::string Name;
  bool Installed = false;
  bool Loaded = false;  // nothing sets it
  std::string RPM;      // the package's full text
  std::string Version;
  std::string PathConf;   // the module's configuration file
  std::string PathConfs;  // the directory of its rule files

  bool IsInstalled() const { return Installed; }
  bool IsLoaded() const { return Loaded; }
};

// The default form of an entry: "{", the seven fields in order separated by single blanks (an
// empty text leaves its blanks), "}".
void AppendDefaultForm(std::string& out, const Module& module);

// One record per build; shared, and replaced (never rebuilt in place) by the next build. Fields
// other than the three configuration-test fields are written only while the record is built and
// by SetRunning, and are read without a lock.
class Nginx {
 public:
  bool Installed = false;  // the package "nginx" is installed
  bool Running = false;    // an nginx process was seen when the record was built
  std::string Version;     // the package's version
  std::string VersionRPM;  // the same version
  std::string RPM;         // the package's full text
  std::string PathBin;     // the executable

  // Guards the three fields below; TestConfig holds it only to store an outcome.
  mutable std::mutex configMu;
  bool ConfigOk = false;        // last test passed; true in a new record of an installed nginx
  bool ConfigTimedOut = false;  // last test hit its deadline
  std::string ConfigError;      // output of the last failed test, or the time-out text

  std::string PathRoot;                    // configuration directory
  std::string PathConf;                    // main configuration file
  std::string PathConfs;                   // PathRoot joined with "conf.d"
  std::string PathModule;                  // dynamic module directory
  std::string PathLogs;                    // error log as configured at build time
  std::map<std::string, Module> Modules;   // one entry, "mod_security"
  std::vector<std::string> LoadedModules;  // entries of PathModule that are not directories
  bool PathConfOk = false;                 // PathConf is set and exists
  std::string User;
  std::string Group;
  bool ScanRunning = false;  // nothing sets or reads it

  // Runs PathBin with "-t" under a 15-second deadline (no lock held meanwhile) and stores the
  // outcome:
  // - not installed: gives false and changes nothing;
  // - deadline passed: timed out, error "nginx -t timed out; often remote ModSecurity
  //   rules/network"; ConfigOk keeps its value; gives false;
  // - the program could not be started (PathBin empty or stale): not ok, the start error as
  //   the error text;
  // - exit status not 0: not ok, error = standard output + " -- " + standard error (untrimmed);
  // - status 0: ok, no error.
  // A completed test clears the timed-out mark. Gives ConfigOk.
  bool TestConfig();

  // Read under configMu. Callers ask IsConfigTimedOut before IsConfigOk.
  bool IsConfigTimedOut() const;
  bool IsConfigOk() const;
  std::string GetConfigError() const;

  bool IsInstalled() const { return Installed; }
  // The state found when the record was built (or by the last SetRunning).
  bool IsRunning() const { return Running; }

  // Counts the lines of the process list that name nginx (as "ps -A | grep nginx | wc -l"). When
  // a line does, Running becomes true and the result is true; when none does or ps failed,
  // Running stays as it was and the result is false. SetRunning lists the processes afresh;
  // SetRunningFrom reads a listing taken from ps (processes::List).
  bool SetRunning();
  bool SetRunningFrom(const exec::CmdResult& listing);

  // Fifteen lines "    <field name left-aligned in 15>: <value>\n" for Installed, Version,
  // VersionRPM, RPM, PathBin, ConfigOk, PathRoot, PathConf, PathConfs, PathModule, PathLogs,
  // Modules, PathConfOk, User, Group; flags as true or false, Modules in its default form
  // ("map[mod_security:{...}]"). ConfigOk is read without the lock.
  std::string Pretty() const;
};

// Builds a new record from the installed-package list (Get lookups of "nginx" and of
// "libmodsecurity", else Debian's "libmodsecurity3") and the host: "which nginx", the
// executable's "-V" build settings, the module directory listing, "grep -i ^user" over the main
// configuration file (and "groups" for a user named without a group), then SetRunning. ConfigOk
// starts true. Never fails. The process list comes from `ps` (the hub passes the listing its
// build shares).
std::shared_ptr<Nginx> New(const packages::Lookup& packages,
                           const processes::Source& ps = processes::List);

// --- The parsers the build uses, each on the text a command gave ---

// The paths among the build settings that "-V" prints: the trimmed standard output, or the
// trimmed standard error when the output is empty, split at every single blank. For each piece
// the first of --sbin-path=, --modules-path=, --conf-path=, --error-log-path= that it holds
// decides, and the value is the piece with ".*--name=" and the non-blank run after it replaced
// by that run. PathRoot is PathConf with every "/nginx.conf" removed, PathConfs PathRoot joined
// with "conf.d"; both stay empty when no --conf-path is given.
struct BuildPaths {
  std::optional<std::string> PathBin;  // absent when no --sbin-path is given
  std::string PathModule;
  std::string PathConf;
  std::string PathRoot;
  std::string PathConfs;
  std::string PathLogs;
};
BuildPaths ParseBuildSettings(std::string_view stdout_text, std::string_view stderr_text);

// The "user" directive from the trimmed "grep -i ^user" output. "user NAME GROUP;" (letters and
// "-" only) gives both; "user NAME;" gives the user alone and needs_groups, so the caller asks
// "groups"; anything else (digits or "_" in a name, an upper-case directive) gives nothing. The
// values are taken by replacing the match with the group within the whole text, so text around
// the match stays.
struct UserDirective {
  std::string User;
  std::string Group;
  bool needs_groups = false;
};
UserDirective ParseUserDirective(std::string_view grep_output);

// The group list from the trimmed output of "groups NAME" ("www-data : www-data adm"): the text
// after the last ": "; empty when there is none.
std::string ParseGroups(std::string_view groups_output);

}  // namespace sysinfo::nginx
