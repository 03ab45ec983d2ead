/*
 * Turns the package list into one database record. New lets SetServer pick the server kind,
 * derives the configuration path from that kind and then asks the service manager for its state;
 * the order matters because the last two steps read the flags the first one sets.
 */
#include "sysinfo/database.h"

#include <array>
#include <string_view>
#include <utility>

#include "core/wu_file.h"

namespace sysinfo::database {

bool SetServer(Database& d, const packages::Lookup& pkgs) {
  // Name and whether it is MySQL (else MariaDB); the first installed one decides.
  static constexpr std::array<std::pair<std::string_view, bool>, 4> kServers = {{
      {"mariadb-server", false},
      {"mysql-server", true},
      {"mariadb", false},
      {"mysql", true},
  }};
  for (const auto& [name, mysql] : kServers) {
    auto found = pkgs.Get(name);
    if (!found.found) continue;
    (mysql ? d.Mysql : d.Mariadb) = true;
    d.Installed = true;
    d.RPM["mysql"] = database::RPM{std::string(name), found.Version};
    return true;
  }
  return false;
}

std::string FindPathConf(bool mariadb, const ConfPaths& paths) {
  if (wu_file::FileExists(paths.Debian)) return paths.Debian;
  // The order of the conditions keeps grep from running on a MySQL host or on a main file that is
  // missing.
  if (mariadb && wu_file::FileExists(paths.Main) &&
      exec::Exec({{"grep", "!includedir", paths.Main}}).ExitCode == 0 &&
      wu_file::FileExists(paths.MariadbServer)) {
    return paths.MariadbServer;
  }
  return paths.Main;
}

exec::Command StatusCommand(bool mysql, bool isSystemd) {
  std::string service = mysql ? "mysqld" : "mariadb";
  // systemctl takes the verb before the service name, service takes it after.
  if (isSystemd) return {"systemctl", "status", service};
  return {"service", service, "status"};
}

bool Database::SetRunning() {
  if (!Mysql && !Mariadb) return Running;
  Running = exec::Exec({StatusCommand(Mysql, isSystemd)}).ExitCode == 0;
  return Running;
}

std::shared_ptr<Database> New(bool isSystemd, const packages::Lookup& pkgs) {
  auto d = std::make_shared<Database>();
  d->isSystemd = isSystemd;
  // Leaving here keeps PathConf empty, not at its default path, and starts no process.
  if (!SetServer(*d, pkgs)) return d;
  d->PathConf = FindPathConf(d->Mariadb);
  d->SetRunning();
  return d;
}

}  // namespace sysinfo::database
