/*
 * Keeps one process-wide set of host records and rebuilds one of them per call, chosen by area
 * name. Update first fills in what the area depends on, System before Packages, then hands those
 * records to the area's builder and stores the result. BuildVersions instead copies versions out
 * of whatever records exist already. The mutex covers both building and the test reset.
 */
#include "sysinfo/sysinfo.h"

#include <map>
#include <string>

#include "core/config.h"
#include "core/paths.h"
#include "core/protocol.h"

namespace sysinfo {
namespace {

// Builds no area itself: HX, Nginx and Ossec must have been requested earlier for their versions
// to appear in the table.
std::shared_ptr<Versions> BuildVersions(const SI& si) {
  config::Config settings = config::New();
  (void)settings.Read(core::paths::kSettingsFile);  // a failed read leaves the store empty
  auto field = [](const auto& record, auto member) -> std::string {
    return record ? (*record).*member : std::string();
  };
  const std::map<std::string, std::string> initial = {
      {"APPINV", ""},
      {"CLAMAV", ""},
      {"GEOMAP", ""},
      {"MODSEC", ""},
      {"VULNERABILITY_FEED", ""},
      {"WAF_DELAYED", ""},
      {"GRSEC", ""},
      {"QUV", field(si.HX, &hx::HX::VersionFull)},
      {"QUVWEB", field(si.HX, &hx::HX::VersionWebFull)},
      {"ZIB", field(si.HX, &hx::HX::VersionZIBFull)},
      {"NGINX", field(si.Nginx, &nginx::Nginx::Version)},
      {"OSSEC", field(si.Ossec, &ossec::Ossec::Version)},
      {"QUV_VULNSCANNER", field(si.HX, &hx::HX::VersionQVSFull)},
  };
  return NewVersions(settings, initial);
}

// Contexts find the hub through the provider hook of the layer below.
const bool kProviderInstalled = [] {
  // The lambda defers Instance() until the hook is called, so registering it during static
  // initialisation does not construct the hub.
  protocol::SetSysinfoProvider([] { return &Instance(); });
  return true;
}();

}  // namespace

void SI::Update(std::string_view area) {
  std::lock_guard lock(mu);
  if (area != "system" && !System) System = system::New();
  // Needs the System ensured just above for its distribution; "packages" is left out because its
  // own branch below builds that record anyway.
  if (area != "system" && area != "packages" && !Packages) Packages = packages::New(System->OS.Distro);

  if (area == "system") {
    // Packages and other records built from the earlier System stay as they are until their own
    // area is requested.
    System = system::New();
  } else if (area == "packages") {
    Packages = packages::New(System->OS.Distro);
  } else if (area == "hx") {
    HX = hx::New(*Packages);
  } else if (area == "apache") {
    Apache = apache::New(*Packages, Processes.SourceFor(area));
  } else if (area == "nginx") {
    Nginx = nginx::New(*Packages, Processes.SourceFor(area));
  } else if (area == "php") {
    PHP = php::New(*Packages);
  } else if (area == "clamav") {
    Clamav = clamav::New(System->OS.Distro, *Packages);
  } else if (area == "ossec") {
    Ossec = ossec::New(*Packages, Processes.SourceFor(area));
  } else if (area == "database") {
    Database = database::New(System->OS.IsSystemd, *Packages);
  } else if (area == "iptables") {
    Iptables = iptables::New(System->Virtualization.IsVirtual, System->Virtualization.VirtType,
                             *Packages);
  } else if (area == "monitor") {
    Monitor = monitor::New();
  } else if (area == "connections") {
    Connections = connections::New();
  } else if (area == "versions") {
    // The mutex is held here and is not recursive, so BuildVersions must not call Update for a
    // missing area.
    Vers = BuildVersions(*this);
  }
}

SI& Instance() {
  static SI* hub = new SI();  // never destroyed: contexts may point at it until the very end
  return *hub;
}

void ResetForTests() {
  SI& si = Instance();
  std::lock_guard lock(si.mu);
  si.System.reset();
  si.Packages.reset();
  si.Apache.reset();
  si.HX.reset();
  si.Clamav.reset();
  si.Iptables.reset();
  si.Database.reset();
  si.Nginx.reset();
  si.Ossec.reset();
  si.PHP.reset();
  si.Monitor.reset();
  si.Vers.reset();
  si.Connections.reset();
  si.Processes.Reset();
}

}  // namespace sysinfo
