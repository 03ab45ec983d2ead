// The database server area: whether MySQL or MariaDB is installed, its package, its main
// configuration file and whether its service runs.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/exec.h"
#include "sysinfo/packages.h"
#include "sysinfo/paths.h"

namespace sysinfo::database {

// The server's package: its name (not its full package text) and its version.
struct RPM {
  std::string RPM;
  std::string Version;
};

struct Database {
  bool Installed = false;
  bool Mysql = false;
  bool Mariadb = false;
  bool Running = false;
  // One entry under "mysql" for whichever server was found.
  std::map<std::string, database::RPM> RPM;
  std::string PathConf;
  bool isSystemd = false;  // the host's service manager is systemd

  bool IsMysql() const { return Mysql; }

  // Asks the service manager for the server's status ("systemctl status" on systemd hosts,
  // "service ... status" otherwise, for the service "mysqld" or "mariadb") and sets Running from
  // an exit status of 0; gives Running. A record with no server runs nothing and gives false. It
  // changes the record: call it on a record no other thread reads.
  bool SetRunning();
};

// Builds the area. Never fails: without a server package the record stays empty.
std::shared_ptr<Database> New(bool isSystemd, const packages::Lookup& pkgs);

// --- The steps of New; each takes what it looks at, so it can be checked on any host. ---

// The server package: the first of "mariadb-server", "mysql-server", "mariadb" and "mysql" that
// is installed decides the kind and fills Installed and RPM["mysql"]. Gives whether one was found.
bool SetServer(Database& d, const packages::Lookup& pkgs);

// The configuration files looked at, and in which order.
struct ConfPaths {
  std::string Debian = paths::kMysqlDebianConf;
  std::string Main = paths::kMysqlConf;
  std::string MariadbServer = paths::kMariadbServerConf;
};
// The Debian file when it exists; otherwise the main file (whether it exists or not), except on a
// MariaDB host whose existing main file holds an "!includedir" line (by "grep") and whose MariaDB
// server file exists: that file then.
std::string FindPathConf(bool mariadb, const ConfPaths& paths = {});

// The status command for the server kind and the service manager.
exec::Command StatusCommand(bool mysql, bool isSystemd);

}  // namespace sysinfo::database
