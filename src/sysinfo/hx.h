// The product's own packages on this host: the full product ("quv"), its web interface
// ("quv-web"), the rules-only updater ("zib") and the vulnerability scanner ("quv-vulnscanner"),
// with their versions.
#pragma once

#include <memory>
#include <string>

#include "sysinfo/packages.h"

namespace sysinfo::hx {

// Built once from the package list and never changed. Each product package has an installed
// flag, the version the list gives, a full version (version "-" release, taken from the package
// text; empty when the text does not show one) and the package text.
struct HX {
  bool Installed = false;
  std::string Version;
  std::string VersionFull;
  std::string RPM;
  std::string PathRoot;  // always "/var/quv/"
  std::string PathBin;   // always "/var/quv/bin/"
  std::string PathConf;  // always "/var/quv/etc/config"
  bool ConfigOK = false;  // always true once built
  bool InstalledWeb = false;
  bool RunningWeb = false;  // never set
  std::string VersionWeb;
  std::string VersionWebFull;
  std::string RPMWeb;
  bool InstalledZIB = false;
  std::string VersionZIB;
  std::string VersionZIBFull;
  std::string RPMZIB;
  bool InstalledQVS = false;
  std::string VersionQVS;
  std::string VersionQVSFull;
  std::string RPMQVS;

  // The full product is installed.
  bool IsHX() const { return Installed; }
  // The rules-only updater is installed and the full product is not.
  bool IsZIB() const { return InstalledZIB && !Installed; }
};

// The record from the package list (only Get is used). The full version is the package text
// with every match of "<name>-([0-9.]+)-(\d+)\.[a-z].*" replaced by "$1-$2", or failing that of
// "<name>-([0-9.]+)-(\d+)[a-zA-Z]+.*", so text in front of the name stays in front; empty when
// neither matches. Never fails.
std::shared_ptr<HX> New(const packages::Lookup& pkgs);

}  // namespace sysinfo::hx
