// The Apache inventory: what the host's Apache web server is (flavour, package, version), where
// its programs, configuration, modules and logs are, which user and group it runs as, its four
// security-relevant modules, and the outcome of the last configuration test.
//
// Building the record is not read-only. On a Debian-style host the variables of the server's
// environment file are set in this process's environment (so the server's "-V" and "-t" runs and
// the control script see them, for the rest of the process); a server root laid out with only
// "conf-enabled" gets a "conf.d" link to it; and the product's list files and data directories
// are given to the server's user and group. Those owner and mode changes never follow a symbolic
// link at the changed path.
//
// Every command runs without a shell; only the configuration test has a deadline. A command
// "succeeds" when it was started and ended with status 0. Nothing here reports an error: what
// cannot be found stays empty, false or 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "sysinfo/packages.h"
#include "sysinfo/processes.h"

namespace sysinfo::apache {

// One entry of the module table. A module whose package is not installed still has an entry,
// with only Name set.
struct Module {
  std::string Name;  // the package name looked up, e.g. "ea-apache24-mod_security2"
  bool Installed = false;
  bool Loaded = false;  // nothing sets it
  std::string RPM;      // the package's full text
  std::string Version;
  std::string PathConf;   // the module's configuration file; empty where the flavour has none
  std::string PathConfs;  // mod_security only: the directory of its rule files

  bool IsInstalled() const { return Installed; }
  bool IsLoaded() const { return Loaded; }
};

// What a configuration test gives: whether it passed, and the error text when it did not.
struct ConfigResult {
  bool ok = false;
  std::string error;
};

// One record per build; shared, and replaced (never rebuilt in place) by the next build. Fields
// other than the five configuration-test fields are written only while the record is built and
// by SetIsRunning, and are read without a lock.
class Apache {
 public:
  bool Installed = false;  // an Apache executable was found (false when ignored by the settings)
  bool Running = false;    // an Apache process was seen; never cleared

  // Guards the five fields below; TestConfig holds it only to store an outcome.
  mutable std::mutex configMu;
  bool ConfigOk = false;        // last test passed; true in a new record of an installed server
  bool ConfigTimedOut = false;  // last test hit its deadline
  bool ConfigKnown = false;     // a test has completed (or found no executable)
  std::string ConfigError;      // output of the last failed test, or a fixed message
  core::TimePoint ConfigTestedAt = core::kZeroTime;

  std::string RPM;  // full package text of the server's package
  std::string Version;
  std::string VersionRPM;  // the same version
  std::string PathBin;         // server executable
  std::string PathApachectl;   // control script
  std::string PathRoot;        // server root
  std::string PathConf;        // main configuration file
  bool PathConfOK = false;     // PathConf is set and exists
  std::string PathConfs;       // directory of extra configuration files, ending in "/"
  std::string PathModule;      // module directory
  std::string PathLogs;        // log directory, ending in "/" unless a Debian layout
  std::string ServerRoot;      // nothing sets it
  std::string User;
  std::string Group;
  std::int64_t UserId = 0;   // 0 when the name does not resolve
  std::int64_t GroupId = 0;  // 0 when the name does not resolve
  // Keyed by "mod_security", "mod_ssl", "mod_evasive", "mod_qos" (no mod_ssl on Debian).
  std::map<std::string, Module> Modules;
  bool IsHttpd = false;        // Red Hat-style server without EasyApache
  bool IsApache2 = false;      // Debian-style server
  bool IsEasyApache = false;   // cPanel server managed by EasyApache
  bool IsEasyApache3 = false;  // exactly one of these two is set when IsEasyApache is
  bool IsEasyApache4 = false;
  std::map<std::string, std::string> Env;  // taken from the Debian environment file

  // Runs the server executable with "-t" under a 15-second deadline (no lock held meanwhile) and
  // stores the outcome:
  // - no executable: not ok, known, error "httpd binary not found";
  // - deadline passed: timed out, error "httpd -t timed out; often SecRemoteRules/network to
  //   <update server host>"; ConfigOk and ConfigKnown keep their values;
  // - the program could not be started: not ok, known, the start error as the error text;
  // - exit status not 0: not ok, known, error = standard output + " -- " + standard error;
  // - status 0: ok, known, no error.
  // A completed test clears the timed-out mark. Gives (ConfigOk, ConfigError) as stored, or
  // (false, the time-out text).
  ConfigResult TestConfig();

  // Read under configMu. Callers ask IsConfigTimedOut before IsConfigOk.
  bool IsConfigOk() const;
  bool IsConfigTimedOut() const;
  bool IsConfigKnown() const;
  std::string GetConfigError() const;

  bool IsInstalled() const { return Installed; }
  bool IsRunning() const { return Running; }

  // Counts the server's processes in the process list ("httpd" or "apache2" by flavour; nothing
  // on EasyApache) and sets Running when there is at least one. Never clears it. SetIsRunning
  // lists the processes afresh; SetIsRunningFrom reads a listing taken from ps (processes::List).
  void SetIsRunning();
  void SetIsRunningFrom(const exec::CmdResult& listing);
};

// Builds a new record from the installed-package list (Get and GetRE lookups) and the host.
// Never fails. With the setting APACHE_IGNORE "on" the record is empty and not installed. The
// process list comes from `ps` (the hub passes the listing its build shares).
std::shared_ptr<Apache> New(const packages::Lookup& packages,
                            const processes::Source& ps = processes::List);

// The product files the web server uses, set up by every build of an installed server and again
// by the updater's start-up; every step ignores its errors and refuses a symbolic link at the
// path, so a link planted there never redirects a change:
// - ListPermissions: "/var/quv/etc/accesslist" and "/var/quv/etc/denylist", created empty when
//   missing, mode 0640, owner root, group GroupId: read by the server's root parent, never
//   writable by the web user;
// - AuditPermissions: "/var/quv/data/audit" created with its parents (0755) and set to 0755,
//   "/var/quv/data/suspicious" (not created) set to 0700, both given to UserId and GroupId.
void ListPermissions(const Apache& a);
void AuditPermissions(const Apache& a);

// --- The parsers the build uses, each on the text a command or file gave ---

// A setting read by "grep NAME=.*" from the settings file: the whole trimmed output must be one
// line NAME="value" (the value runs from the first `="` to the closing quote at the end of the
// line) with exactly that name. Anything else (no line, several lines, a commented or other
// name) gives nothing.
std::optional<std::string> ParseSetting(std::string_view name, std::string_view grep_output);

// The "export NAME=value" lines of the Debian environment file, in file order: each line is
// trimmed; NAME is upper-case letters and "_"; value is the rest of the line, quotes kept, with
// every "$SUFFIX" removed. Other lines are skipped.
std::vector<std::pair<std::string, std::string>> ParseEnvvars(const std::vector<std::string>& lines);

// One line of the server's "-V" output. A line naming HTTPD_ROOT is the root; else one naming
// SERVER_CONFIG_FILE the configuration file; else one naming DEFAULT_ERRORLOG the error log.
// The value is the text between the quotes after NAME= (empty when there are none).
struct CompiledSetting {
  enum Kind { kNone, kRoot, kConfigFile, kErrorLog } kind = kNone;
  std::string value;
};
CompiledSetting ParseCompiledSetting(std::string_view line);

// The log directory of an error log value: the text up to its last "/" followed by "/"; "./" for
// a bare file name.
std::string LogDirOf(std::string_view errorlog);

// The user or group from "grep -i ^user" / "grep -i ^group" over the main configuration file: a
// "User " (or "Group ") at the start of the output is dropped from the first line, and the
// whole is trimmed.
std::string ParseHttpdUser(std::string_view grep_output);
std::string ParseHttpdGroup(std::string_view grep_output);

// The value from "grep APACHE_RUN_USER" / "grep APACHE_RUN_GROUP" over the environment file: the
// text after the last "=" of the first line, trimmed; empty when that line has no "=".
std::string ParseEnvvarsValue(std::string_view grep_output);

}  // namespace sysinfo::apache
