// The HIDS area: the OSSEC-family installation under /var/ossec: whether it is installed, its role
// (server, agent or hybrid), its packages, its fixed paths, where its global database lies for
// the installed release, the ids of the "ossec" user, and which of the daemons its role needs are
// running.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec.h"
#include "sysinfo/packages.h"
#include "sysinfo/processes.h"

namespace sysinfo::ossec {

// One package of the installation: its full package text and its version.
struct RPM {
  std::string RPM;
  std::string Version;
};

// A running process of the HIDS: always running when listed, with its program's path.
struct Daemon {
  bool Running = false;
  std::string PathBin;
};

// A daemon the role needs: running when any one of the process names runs.
struct daemonCheck {
  std::vector<std::string> psNames;
  std::string label;
};

struct Ossec {
  // Ids of the user "ossec"; -1 when the installation has no such user.
  int Uid = 0;
  int Gid = 0;
  bool Installed = false;
  bool Running = false;  // every required daemon runs
  bool Server = false;
  bool Agent = false;
  bool Hybrid = false;
  std::string Version;       // not filled here
  std::string VersionBrief;  // not filled here
  // Package name to its package.
  std::map<std::string, ossec::RPM> RPMs;
  std::string PathRoot;
  std::string PathBin;
  std::string PathConf;
  std::string PathConfs;
  std::string PathRules;
  std::string PathDB;  // the global database; empty when the release is unknown
  // Running process name to its daemon entry.
  std::map<std::string, Daemon> Daemons;
  // Labels of the required daemons that are not running, in table order.
  std::vector<std::string> StoppedRequired;

  // Lists the processes again ("ps -A" piped into "grep ossec") and recomputes Daemons,
  // StoppedRequired and Running; gives Running. It changes the record: call it on a record no
  // other thread reads.
  bool SetRunning();

  // The daemons the role needs: the agent's when the record is an agent and neither server nor
  // hybrid, the server's otherwise (also when no role was found).
  std::vector<daemonCheck> requiredDaemonChecks() const;
};

// Builds the area from the package facts. Never fails: an installation that is not there leaves
// the record empty. The process list comes from `ps` (the hub passes the listing its build shares).
std::shared_ptr<Ossec> New(const packages::Lookup& pkgs,
                           const processes::Source& ps = processes::List);

// --- The steps of New on what the package facts and commands gave; pure. ---

// Packages and role: the HIDS packages of the list (by the RPM or the DPKG form of their package
// text) go into RPMs; the role is server, else agent, else hybrid, by the package names held.
void SetPackages(Ossec& o, const packages::Lookup& pkgs);

// The "ossec" user's id texts, as the user database gives them.
struct UserIds {
  std::string Uid;
  std::string Gid;
};
// No user: both ids -1. A user: each id from its text, staying 0 when the text is no number (and
// the group id is then not read when the user id is no number).
void SetIds(Ossec& o, const std::optional<UserIds>& user);

// The global database path by the installed release of "ossec-hids": up to 4.3 (4.3.0 counts as
// 4.3) the queue directory, later the var directory; left empty when the package is not listed.
void SetPathDB(Ossec& o, const packages::Lookup& pkgs);

// From the process list filtered to HIDS lines: a non-zero exit status stops every required
// daemon; otherwise the last field of each line is a running process. Sets Daemons,
// StoppedRequired and Running, and gives Running.
bool SetRunningFrom(Ossec& o, const exec::CmdResult& ps_grep);

}  // namespace sysinfo::ossec
