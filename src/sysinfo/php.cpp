/*
 * Gathers PHP installations into one map, from the package list and from directories that hold the
 * files of a known layout. New passes an empty map through the sources one by one; their keys
 * begin differently, so a source can replace only entries it added itself. Sources that look for
 * builds on disk test for the required files before they start a command, so other directories
 * cost no process.
 */
#include "sysinfo/php.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/exec.h"
#include "core/path.h"
#include "core/regex.h"
#include "sysinfo/paths.h"

namespace sysinfo::php {

namespace {

// Started and ended with status 0. A version command that cannot be started is no answer, so a
// version derived from the directory name is kept then.
using exec::Succeeded;

// Any stat failure counts as missing, a dangling link included. Directories count as existing,
// which the test of the FPM pool directory relies on.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The names of the directories directly below `root` (links followed), in byte order; entries
// that cannot be inspected are skipped, and a root that cannot be listed gives none.
std::vector<std::string> ListDirectories(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete. Only ec tells the two apart, and a partial list is dropped.
  if (ec) return {};
  std::sort(names.begin(), names.end());
  return names;
}

// The FPM main file and pool directory of a build, when both exist.
void SetFPM(RPM& entry, const std::string& conf, const std::string& dir) {
  if (Exists(conf) && Exists(dir)) {
    entry.PathFPM = conf;
    entry.PathFPMs = dir;
  }
}

}  // namespace

void AddDistributionPackage(std::map<std::string, RPM>& rpms, const packages::Lookup& packages,
                            const std::string& fpm_conf, const std::string& fpm_dir) {
  auto found = packages.Get("php");
  if (!found.found) return;
  RPM entry;
  entry.Name = "php-" + found.Version;
  entry.RPM = found.Pkg;
  entry.Version = found.Version;
  // With a lookup of neither kind the entry is still added, its two configuration paths empty.
  if (packages.IsRPM()) {
    entry.PathConf = "/etc/php.ini";
    entry.PathConfs = "/etc/php.d/";
  } else if (packages.IsDPKG()) {
    entry.PathConf = "/etc/php/" + found.Version + "/cli/php.ini";
    entry.PathConfs = "/etc/php/" + found.Version + "/cli/conf.d";
  }
  if (Exists(fpm_conf) && Exists(fpm_dir)) {
    entry.PathFPM = fpm_conf;
    entry.PathFPMs = fpm_dir + "/";
  }
  // std::move is only a cast here, so the key is read before the assignment empties entry.Name.
  rpms[entry.Name] = std::move(entry);
}

void AddLocalBuilds(std::map<std::string, RPM>& rpms, const std::string& php,
                    const std::string& php_config) {
  // One build, two usual configuration places: the test and the command are made for each.
  struct Place {
    const char* name;
    const char* conf;
    const char* confs;
  };
  for (const Place& place :
       {Place{"local-php", "/usr/local/etc/php.ini", "/usr/local/etc/php.d/"},
        Place{"local-lib-php", "/usr/local/lib/php.ini", "/usr/local/lib/php.d/"}}) {
    if (!Exists(php)) continue;
    auto version = exec::Exec({{php_config, "--version"}});
    // Nothing else here gives a version, so without an answer from php-config there is no entry.
    if (!Succeeded(version)) continue;
    RPM entry;
    entry.Name = place.name;
    entry.Version = version.StringTrim();
    entry.PathConf = place.conf;
    entry.PathConfs = place.confs;
    rpms[entry.Name] = std::move(entry);
  }
}

void AddVendorBuilds(std::map<std::string, RPM>& rpms, const std::string& root,
                     std::string_view name_pattern, std::string_view name_prefix) {
  auto pattern = core::Regex::Compile(name_pattern);
  if (!pattern) return;
  for (const std::string& name : ListDirectories(root)) {
    // The search is unanchored, so "old-ea-php74" matches "ea-php.*" too. The size test guards the
    // substr below: for a one-character name, size() - 2 would wrap around and substr would throw.
    if (!pattern->Match(name) || name.size() < 2) continue;
    std::string dir = core::Join({root, name});
    std::string bin = core::Join({dir, "/root/usr/bin/php"});
    std::string conf = core::Join({dir, "/root/etc/php.ini"});
    if (!Exists(bin) || !Exists(conf)) continue;

    std::string tail = name.substr(name.size() - 2);
    RPM entry;
    entry.Name = std::string(name_prefix) + tail;
    entry.Version = std::string(1, tail[0]) + "." + tail[1];
    entry.PathBin = bin;
    entry.PathConf = conf;
    entry.PathConfs = core::Join({dir, "/root/etc/php.d/"});
    auto version = exec::Exec({{core::Join({dir, "/root/usr/bin/php-config"}), "--version"}});
    if (Succeeded(version)) entry.Version = version.StringTrim();
    SetFPM(entry, core::Join({dir, "/root/etc/php-fpm.conf"}),
           core::Join({dir, "/root/etc/php-fpm.d"}));
    // Names with the same last two characters share a key and the later one stays: "ea-php174"
    // sorts before "ea-php74", both give "ea-php74", and the second replaces the first.
    rpms[entry.Name] = std::move(entry);
  }
}

void AddPleskBuilds(std::map<std::string, RPM>& rpms, const std::string& root) {
  for (const std::string& name : ListDirectories(root)) {
    std::string dir = core::Join({root, name});
    std::string bin = core::Join({dir, "/bin/php"});
    std::string conf = core::Join({dir, "/etc/php.ini"});
    if (!Exists(bin) || !Exists(conf)) continue;

    RPM entry;
    entry.Name = "plesk-php";
    // "8.1" gives "plesk-php81". A directory "81" would give the same key and, sorting after
    // "8.1", replace it.
    std::copy_if(name.begin(), name.end(), std::back_inserter(entry.Name),
                 [](char c) { return c != '.'; });
    entry.PathBin = bin;
    entry.PathConf = conf;
    entry.PathConfs = core::Join({dir, "/etc/php.d/"});
    // No shell is involved, so awk receives $2 unexpanded and without quotes. A first line "PHP
    // 8.1.2 (cli)" gives 8.1.2.
    auto version = exec::Exec({{bin, "-v"}, {"head", "-1"}, {"awk", "{print $2}"}});
    if (Succeeded(version)) entry.Version = version.StringTrim();
    SetFPM(entry, core::Join({dir, "/etc/php-fpm.conf"}), core::Join({dir, "/etc/php-fpm.d"}));
    rpms[entry.Name] = std::move(entry);
  }
}

std::shared_ptr<PHP> New(const packages::Lookup& packages) {
  auto php = std::make_shared<PHP>();
  AddDistributionPackage(php->RPMs, packages, paths::kPHPFPMConf, paths::kPHPFPMDir);
  AddLocalBuilds(php->RPMs, paths::kPHPLocalBin, paths::kPHPLocalConfig);
  AddVendorBuilds(php->RPMs, paths::kMorvanePHPRoot, "morvane-php.*", "morvane-php");
  AddPleskBuilds(php->RPMs, paths::kPleskPHPRoot);
  AddVendorBuilds(php->RPMs, paths::kCpanelRoot, "ea-php.*", "ea-php");
  php->Installed = !php->RPMs.empty();
  return php;
}

}  // namespace sysinfo::php
