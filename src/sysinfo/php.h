// The PHP inventory: every PHP installation found on the host, from six sources in this order:
// the distribution's package, a local build under /usr/local (counted twice, once for each of its
// two usual configuration places), the maker's own builds, Plesk's builds and cPanel's EasyApache
// builds. Each entry has its executable, configuration file and directory, FPM configuration and
// version.
//
// Commands run without a shell and without a deadline; a command "succeeds" when it was started
// and ended with status 0; outputs are trimmed. Nothing here reports an error: a source whose
// directory or command is missing or fails adds nothing.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sysinfo/packages.h"

namespace sysinfo::php {

// One installation. Joined paths carry no closing "/"; the fixed ones are as written below.
struct RPM {
  std::string Name;  // also its key in PHP::RPMs
  std::string RPM;   // the package's full text; the distribution package only
  std::string PathBin;
  std::string PathConf;   // php.ini
  std::string PathConfs;  // directory of extra ini files
  std::string PathFPM;    // FPM main file
  std::string PathFPMs;   // FPM pool directory
  std::string Version;
};

// One record per build; shared and replaced by the next build.
struct PHP {
  bool Installed = false;  // at least one installation was found
  std::map<std::string, RPM> RPMs;

  bool IsInstalled() const { return Installed; }
};

// Builds a new record from the installed-package list (Get, IsRPM, IsDPKG) and the host's fixed
// places. An entry with a name already present replaces it. Never fails.
std::shared_ptr<PHP> New(const packages::Lookup& packages);

// --- The sources, each adding its entries to `rpms`; paths are the caller's ---

// The package "php": Name "php-<version>", its full text and version. On an RPM system the
// configuration is /etc/php.ini and /etc/php.d/, on a DPKG system /etc/php/<version>/cli/php.ini
// and /etc/php/<version>/cli/conf.d with the version exactly as the package system gives it.
// When both `fpm_conf` and `fpm_dir` exist they are PathFPM and PathFPMs (the directory with a
// closing "/"). No PathBin.
void AddDistributionPackage(std::map<std::string, RPM>& rpms, const packages::Lookup& packages,
                            const std::string& fpm_conf, const std::string& fpm_dir);

// A local build: when `php` exists and `php_config` run with "--version" succeeds, the entries
// "local-php" (/usr/local/etc/php.ini, /usr/local/etc/php.d/) and "local-lib-php"
// (/usr/local/lib/php.ini, /usr/local/lib/php.d/), both with that output as the version.
void AddLocalBuilds(std::map<std::string, RPM>& rpms, const std::string& php,
                    const std::string& php_config);

// Builds below `root` whose directory names contain a match of `name_pattern` ("morvane-php.*"
// for the maker's, "ea-php.*" for cPanel's), in name order. A directory D needs D/root/usr/bin/php
// and D/root/etc/php.ini. The entry is `name_prefix` + the directory name's last two characters,
// the version those two characters with a point between ("74" gives 7.4), replaced by the output
// of D/root/usr/bin/php-config "--version" when that succeeds; the FPM files are
// D/root/etc/php-fpm.conf and D/root/etc/php-fpm.d when both exist.
void AddVendorBuilds(std::map<std::string, RPM>& rpms, const std::string& root,
                     std::string_view name_pattern, std::string_view name_prefix);

// Plesk's builds: every directory D below `root`, in name order, with D/bin/php and D/etc/php.ini.
// The entry is "plesk-php" + the directory name without its points; the version is the second
// word of the first line of "D/bin/php -v" (empty when that fails); FPM files
// D/etc/php-fpm.conf and D/etc/php-fpm.d when both exist.
void AddPleskBuilds(std::map<std::string, RPM>& rpms, const std::string& root);

}  // namespace sysinfo::php
