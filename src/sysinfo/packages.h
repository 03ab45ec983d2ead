// Package facts: the distribution's package manager, the installed packages, lookups by name and
// by pattern, version comparison and installation. Every inventory area that looks at packages
// takes them through the Lookup interface, so an area can be built from any package list.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace sysinfo::packages {

// One lookup's answer: name, version (without the release), the package's full text, found.
// All empty and false when nothing was found.
struct Found {
  std::string Name;
  std::string Version;
  std::string Pkg;
  bool found = false;
};

// What an area's constructor takes to read the package list.
class Lookup {
 public:
  virtual ~Lookup() = default;
  // The package of that name (the last listed line of the name).
  virtual Found Get(std::string_view name) const = 0;
  // The first package in list order whose full text matches the pattern (unanchored search); a
  // pattern that does not compile matches nothing.
  virtual Found GetRE(std::string_view pattern) const = 0;
  // Every package in list order whose full text matches: maps with the keys "name", "version"
  // and "rpm" (the full text); the flag is true when at least one matched.
  struct AllFound {
    std::vector<std::map<std::string, std::string>> matches;
    bool found = false;
  };
  virtual AllFound GetAllRE(std::string_view pattern) const = 0;
  virtual bool IsRPM() const = 0;
  virtual bool IsDPKG() const = 0;
  // (found, at-most): for an installed package, whether its version is at most the given one;
  // (false, true) for a package that is not installed.
  struct Comparison {
    bool found = false;
    bool at_most = true;
  };
  virtual Comparison VersionCompare(std::string_view name, std::string_view version) const = 0;
};

// One installed package.
struct Package {
  // On RPM systems the source package file name, or name-version-release-architecture when the
  // source package text does not name the package; on DPKG systems name, "-" and version.
  std::string Pkg;
  std::string Name;
  std::string Version;
  std::string Release;  // RPM systems only
  // The leading number of Version when Version begins with digits and a point; otherwise Version.
  std::string VersionMajor;

  // True when this installed version is at most the given one. Each version is cut at its first
  // "-" and compared part by part at "." as decimal integers (a part that is none counts 0, a
  // missing part 0): 2.4.6-97.el7 is at most 2.4.6, 4.3.1 is not at most 4.3.
  bool VersionCompare(std::string_view version) const;
};

// The output parsers, pure so that they can be tried on any text.
//
// rpm -qa with the query format "%{NAME} %{VERSION} %{RELEASE} %{SOURCERPM} %{ARCH}\n": each line
// trimmed and split at runs of white space; a line without exactly five fields is skipped. When
// the name, taken as a pattern, finds nothing in the source package text (also when it is no
// valid pattern, as "libstdc++" is not), Pkg is name-version-release-arch instead.
std::vector<Package> ParseRPMList(std::string_view output);
// dpkg-query -W with the format "${Package} ${Version} ${db:Status-Abbrev}\n": a line without
// exactly three fields is skipped (so is a package without a version); only a package whose
// status letter (the second one of the abbreviation) is "i" is kept: a package removed but not
// purged ("rc") or only unpacked is not installed. A held package ("hi") is.
std::vector<Package> ParseDPKGList(std::string_view output);

// The package facts of the host: the package manager and the installed packages. Made by New
// and shared; the list changes only through Install, which gathers it again. Lookups take no
// lock.
class Packages : public Lookup {
 public:
  // Guards the list while it is gathered.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  std::vector<Package> Pkgs;  // in the order the package tool printed them
  // Name -> the entry of the last printed line of that name.
  std::map<std::string, Package, std::less<>> PkgMap;
  std::string PkgType;   // "rpm", "dpkg", "zypper" or empty
  std::string Manager;   // "yum", "apt-get", "zypper" or empty
  std::string PathBin;   // the manager as "which" found it; empty when it was not found
  std::string PathBin2;  // apt (DPKG systems): as "which" found it, else "/usr/bin/apt"
  bool RPM = false;
  bool DPKG = false;
  bool Up2date = false;  // never set
  bool Zypper = false;

  Found Get(std::string_view name) const override;
  Found GetRE(std::string_view pattern) const override;
  AllFound GetAllRE(std::string_view pattern) const override;
  bool IsRPM() const override { return RPM; }
  bool IsDPKG() const override { return DPKG; }
  Comparison VersionCompare(std::string_view name, std::string_view version) const override;

  // Installs one package with the manager (yum on RPM systems, apt on DPKG systems, "-y" "install"
  // name, no deadline), then gathers the list again. Fails with "unhandled package type" on other
  // systems and with "<exit code> - <standard error>" when the manager exits non-zero; the list
  // then stays as it was. A manager that cannot be started exits 0 and so counts as success.
  core::Status Install(std::string_view name);

 private:
  friend std::shared_ptr<Packages> New(std::string_view distro);
  // Runs the listing tool of this system; a listing that fails leaves the list as it was.
  void Gather();

  std::mutex mu_;
};

// The package facts for the distribution name: "alma", "rocky", "redhat", "centos" use rpm and
// yum; "suse" zypper (its list stays empty); "debian", "ubuntu" dpkg and apt-get; any other name
// no manager and an empty list. Finds the manager with "which", then gathers the list. Never
// fails: what cannot be found stays empty.
std::shared_ptr<Packages> New(std::string_view distro);

}  // namespace sysinfo::packages
