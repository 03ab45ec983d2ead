// The ClamAV area: whether the scanner is installed and its daemon runs, its package and version,
// and where its programs and configuration files are. Built anew on each request from the package
// facts and a few program lookups; the checks, the service control and the signature installer
// read it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/exec.h"
#include "sysinfo/packages.h"

namespace sysinfo::clamav {

// One package of the installation: its full package text and its version.
struct RPM {
  std::string RPM;
  std::string Version;
};

// The scanner daemon: whether it runs, and the path of its program.
struct Daemon {
  bool Running = false;
  std::string PathBin;
};

struct Clamav {
  bool Installed = false;  // the updater program was found
  bool Running = false;    // the daemon runs
  std::string Version;     // version of the ClamAV package
  // Package name ("clam" or "clamav") to its package.
  std::map<std::string, clamav::RPM> RPM;
  std::string PathRoot;         // not filled here
  std::string PathBin;          // directory of the updater program, ending in "/"
  std::string PathBinUpdate;    // path of the updater program
  std::string PathBinScan;      // path of the scanner program, else of the daemon's client
  std::string ClamdConfig;      // the daemon's configuration file
  bool ConfigOk = false;        // not filled here
  std::string FreshclamConfig;  // the updater's configuration file
  bool ScanRunning = false;     // not filled here
  Daemon Daemons;
  std::chrono::system_clock::time_point FreshclamNext{};  // not filled here

  // The flags as found when the record was built (or by the last SetRunning).
  bool IsInstalled() const { return Installed; }
  bool IsRunning() const { return Running; }

  // Probes the daemon again ("pgrep -x clamd", then "which clamd") and updates Running and
  // Daemons. False when the process search failed (exit status other than 0 and 1), which changes
  // nothing; true otherwise. When the daemon's program is not found (non-zero exit of the lookup)
  // nothing changes either. It changes the record: call it on a record no other thread reads.
  bool SetRunning();
};

// Builds the area for the distribution name (the host's "ubuntu", "debian", "centos", ...).
// Never fails: what cannot be found stays empty or false.
std::shared_ptr<Clamav> New(std::string_view distro, const packages::Lookup& pkgs);

// --- The steps of New on what the commands gave; pure, so they can be checked on any output. ---

// From "which freshclam": on exit status 0 its first output line, with every "freshclam" removed,
// is PathBin and the area counts as installed (when there is a line at all); then the package
// "clam", else "clamav", gives Version and the RPM entry. On a non-zero status nothing is set.
void SetInstallation(Clamav& c, const exec::CmdResult& which_freshclam, const packages::Lookup& pkgs);

// From "pgrep -x clamd": whether the daemon runs (exit status 0 and some output), or nothing when
// the search itself failed (an exit status other than 0 and 1).
std::optional<bool> DaemonState(const exec::CmdResult& pgrep);

// From "which clamd" with the daemon's state: a non-zero exit status changes nothing; an empty
// output records a daemon that does not run and has no path; otherwise the daemon's state and
// path, and Running follows the state.
void SetDaemon(Clamav& c, bool running, const exec::CmdResult& which_clamd);

// The configuration paths by distribution: the /etc/clamav files on Ubuntu, /etc/clamd.d/scan.conf
// and /etc/freshclam.conf on every other distribution (Debian too).
void SetConfigPaths(Clamav& c, std::string_view distro);

// The trimmed output of a "which" run that ended with status 0; nothing otherwise.
std::optional<std::string> WhichPath(const exec::CmdResult& which);

}  // namespace sysinfo::clamav
