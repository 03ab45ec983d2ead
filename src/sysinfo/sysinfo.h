// The inventory hub: one record per area of the host's facts, each built when a caller asks for
// it by name and rebuilt on every further request. There is one process-wide hub; every per-run
// context points at it.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "sysinfo/apache.h"
#include "sysinfo/clamav.h"
#include "sysinfo/connections.h"
#include "sysinfo/database.h"
#include "sysinfo/hx.h"
#include "sysinfo/iptables.h"
#include "sysinfo/monitor.h"
#include "sysinfo/nginx.h"
#include "sysinfo/ossec.h"
#include "sysinfo/packages.h"
#include "sysinfo/php.h"
#include "sysinfo/processes.h"
#include "sysinfo/system.h"
#include "sysinfo/versions.h"

namespace sysinfo {

// Every member is empty until its area is first built. A rebuild puts a new record in the member,
// so a caller that still holds the previous record keeps a valid, unchanged one. Members are read
// without the lock once the program's start-up has built them; each program runs on one task.
struct SI {
  std::mutex mu;  // held through a whole Update
  std::shared_ptr<system::System> System;
  std::shared_ptr<packages::Packages> Packages;
  std::shared_ptr<apache::Apache> Apache;
  std::shared_ptr<hx::HX> HX;
  std::shared_ptr<clamav::Clamav> Clamav;
  std::shared_ptr<iptables::Iptables> Iptables;
  std::shared_ptr<database::Database> Database;
  std::shared_ptr<nginx::Nginx> Nginx;
  std::shared_ptr<ossec::Ossec> Ossec;
  std::shared_ptr<php::PHP> PHP;
  std::shared_ptr<monitor::Monitor> Monitor;
  std::shared_ptr<Versions> Vers;
  std::shared_ptr<connections::Connections> Connections;
  // The process list the areas of one build share ("apache", "nginx" and "ossec" read it).
  processes::Shared Processes;

  // Builds one area anew by name, under the hub's lock for the whole call (an area's own lock is
  // only ever taken inside it). Unless the area is "system", builds System first when it is
  // missing; unless it is "system" or "packages", then Packages from System's distribution when
  // missing. The names: "system", "packages", "hx", "apache", "nginx", "php", "clamav", "ossec",
  // "database", "iptables", "monitor", "connections", "versions"; another name builds nothing
  // further. "versions" reads the settings file afresh (an unreadable one counts as empty) and
  // takes the product, nginx and HIDS versions from HX, Nginx and Ossec, empty for an area not
  // built yet. Never fails.
  void Update(std::string_view area);
};

// The process-wide hub. It lives until the program ends, at a fixed address; contexts made by
// protocol::NewInteractionInternal get it whenever this library is part of the program.
SI& Instance();

// For tests: empties every member of the process-wide hub (the hub stays where it is).
void ResetForTests();

}  // namespace sysinfo
