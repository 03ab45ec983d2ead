/*
 * Checks how PHP installations are gathered from four kinds of sources: the package "php", a build
 * in /usr/local, vendor builds below /opt, and builds kept in one directory for each version. New
 * reads the file system and runs the php or php-config scripts it finds, then puts one RPM entry
 * for each installation into the map RPMs, keyed by its name. Each test lays configuration files
 * and small shell scripts first, calls New and compares entries in full. New looks at everything
 * afresh on each call, so a test can change the files and call it again.
 */
#include "sysinfo/php.h"

#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "sysinfo/fake_packages.h"
#include "sysinfo/packages.h"

namespace {

using sysinfo::php::RPM;
using sysinfo::testing::FakePackages;

// A program that prints the given text and ends with the given status.
std::string Printing(std::string_view text, int status = 0) {
  // The text stands between single quotes in the script, so it must not contain one itself. It is
  // printed even when the status is not 0, which lets a test show that the output of a failed
  // program is not used.
  return fmt::format("#!/bin/sh\nprintf '%s\\n' '{}'\nexit {}\n", text, status);
}

// Looks the entry up by its own name, so key and Name must agree, and compares every field.
// Callers fill RPM by position: name, package text, program, main configuration, configuration
// directory, FPM file, FPM pool directory, version. The assertion ends only this helper, not the
// calling test.
void ExpectEntry(const sysinfo::php::PHP& php, const RPM& want) {
  SCOPED_TRACE(want.Name);
  auto it = php.RPMs.find(want.Name);
  ASSERT_NE(it, php.RPMs.end());
  const RPM& got = it->second;
  EXPECT_EQ(got.Name, want.Name);
  EXPECT_EQ(got.RPM, want.RPM);
  EXPECT_EQ(got.PathBin, want.PathBin);
  EXPECT_EQ(got.PathConf, want.PathConf);
  EXPECT_EQ(got.PathConfs, want.PathConfs);
  EXPECT_EQ(got.PathFPM, want.PathFPM);
  EXPECT_EQ(got.PathFPMs, want.PathFPMs);
  EXPECT_EQ(got.Version, want.Version);
}

using PHPHost = sandbox::Test;

// This machine: php-cli is installed, but the package "php" itself may not be, and no other
// source exists.
TEST_F(PHPHost, RealDebianHost) {
  auto pkgs = sysinfo::packages::New("debian");
  auto found = pkgs->Get("php");
  auto php = sysinfo::php::New(*pkgs);
  // The result depends on the machine, so both outcomes are checked: without the package there
  // must be no entry at all.
  if (!found.found) {
    EXPECT_FALSE(php->IsInstalled());
    EXPECT_TRUE(php->RPMs.empty());
    return;
  }
  EXPECT_TRUE(php->IsInstalled());
  // For the distribution package the program path stays empty; only the configuration paths are
  // given.
  ExpectEntry(*php,
              {"php-" + found.Version, found.Pkg, "", "/etc/php/" + found.Version + "/cli/php.ini",
               "/etc/php/" + found.Version + "/cli/conf.d", "", "", found.Version});
}

TEST_F(PHPHost, NoSourceGivesNothing) {
  // Only a package named exactly "php" counts as a source; the command line package does not.
  auto php = sysinfo::php::New(FakePackages({{"php8.2-cli", "8.2.7-1", "php8.2-cli-8.2.7-1"}}));
  EXPECT_FALSE(php->IsInstalled());
  EXPECT_TRUE(php->RPMs.empty());
}

// On a DPKG system the configuration paths hold the version exactly as the package system gives
// it, epoch and all.
TEST_F(PHPHost, DistributionPackageOnDebian) {
  // The version goes into the key and both paths unchanged: 2:8.2+93 gives
  // /etc/php/2:8.2+93/cli/php.ini.
  auto php = sysinfo::php::New(FakePackages({{"php", "2:8.2+93", "php-2:8.2+93"}}));
  EXPECT_TRUE(php->IsInstalled());
  ASSERT_EQ(php->RPMs.size(), 1u);
  ExpectEntry(*php, {"php-2:8.2+93", "php-2:8.2+93", "", "/etc/php/2:8.2+93/cli/php.ini",
                     "/etc/php/2:8.2+93/cli/conf.d", "", "", "2:8.2+93"});
}

TEST_F(PHPHost, DistributionPackageOnRHEL) {
  // The RPM flag selects the fixed paths /etc/php.ini and /etc/php.d/, which do not contain the
  // version.
  FakePackages rpm({{"php", "8.1.14", "php-8.1.14-1.el9.src.rpm"}}, true);
  // FPM counts only with both its main file and its pool directory.
  sandbox::WriteFile("/etc/php-fpm.conf", "[global]\n");
  // The main FPM file exists but the pool directory does not, so both FPM fields must be empty.
  ExpectEntry(*sysinfo::php::New(rpm), {"php-8.1.14", "php-8.1.14-1.el9.src.rpm", "",
                                        "/etc/php.ini", "/etc/php.d/", "", "", "8.1.14"});
  // The root is empty because the path is already absolute. With the pool directory in place, both
  // FPM fields are filled on the next call.
  sandbox::LayTree("", {{"/etc/php-fpm.d/www.conf", "[www]\n"}});
  ExpectEntry(*sysinfo::php::New(rpm),
              {"php-8.1.14", "php-8.1.14-1.el9.src.rpm", "", "/etc/php.ini", "/etc/php.d/",
               "/etc/php-fpm.conf", "/etc/php-fpm.d/", "8.1.14"});
}

// One program in /usr/local gives two entries, one for each place its configuration may be.
TEST_F(PHPHost, LocalBuildCountsTwice) {
  FakePackages none({});
  sandbox::InstallStandIn("/usr/local/bin/php-config", Printing("8.3.1"));
  // No executable: no entry, whatever php-config says.
  EXPECT_TRUE(sysinfo::php::New(none)->RPMs.empty());

  // The version comes from php-config; this script only has to exist for the entries to appear.
  sandbox::InstallStandIn("/usr/local/bin/php", Printing("PHP 8.3.1 (cli)"));
  auto php = sysinfo::php::New(none);
  EXPECT_TRUE(php->IsInstalled());
  // Both entries carry version 8.3.1 and differ only in name and configuration paths. None of
  // those configuration files was laid, so their absence does not hold an entry back.
  ASSERT_EQ(php->RPMs.size(), 2u);
  ExpectEntry(*php, {"local-php", "", "", "/usr/local/etc/php.ini", "/usr/local/etc/php.d/", "", "",
                     "8.3.1"});
  ExpectEntry(*php, {"local-lib-php", "", "", "/usr/local/lib/php.ini", "/usr/local/lib/php.d/", "",
                     "", "8.3.1"});

  // A failing php-config: no entry.
  sandbox::InstallStandIn("/usr/local/bin/php-config", Printing("broken", 1));
  // The exit status decides here: the word "broken" must not end up as a version.
  EXPECT_TRUE(sysinfo::php::New(none)->RPMs.empty());
}

// The maker's builds and cPanel's share one layout below root/ of each build directory.
TEST_F(PHPHost, VendorBuilds) {
  const std::string m = "/opt/morvane/";
  sandbox::LayTree("", {
                           // Complete, with FPM and a working php-config.
                           {m + "morvane-php74/root/etc/php.ini", ""},
                           {m + "morvane-php74/root/etc/php-fpm.conf", ""},
                           {m + "morvane-php74/root/etc/php-fpm.d/", ""},
                           // Complete, without php-config: the version from the name.
                           {m + "morvane-php81/root/etc/php.ini", ""},
                           // No php.ini: skipped.
                           {m + "morvane-php80/root/etc/", ""},
                           // Not a build directory by its name.
                           {m + "other74/root/etc/php.ini", ""},
                           // A file, not a directory.
                           {m + "morvane-php99", ""},
                       });
  // Prints nothing and still counts, because for these builds the program only has to be there.
  sandbox::InstallStandIn(m + "morvane-php74/root/usr/bin/php", Printing(""));
  sandbox::InstallStandIn(m + "morvane-php74/root/usr/bin/php-config", Printing("7.4.33"));
  sandbox::InstallStandIn(m + "morvane-php81/root/usr/bin/php", Printing(""));
  // The program is present but its php.ini is not, so this build must be missing from the result.
  sandbox::InstallStandIn(m + "morvane-php80/root/usr/bin/php", Printing(""));
  sandbox::InstallStandIn(m + "other74/root/usr/bin/php", Printing(""));

  const std::string c = "/opt/cpanel/";
  sandbox::LayTree("", {{c + "ea-php81/root/etc/php.ini", ""},
                        {c + "ea-php82/root/etc/php.ini", ""},
                        {c + "ea-apache24/root/etc/php.ini", ""}});
  sandbox::InstallStandIn(c + "ea-php81/root/usr/bin/php", Printing(""));
  // Prints a version but exits with 1. The output must be ignored, and the version then comes from
  // the directory name.
  sandbox::InstallStandIn(c + "ea-php81/root/usr/bin/php-config", Printing("8.1.99", 1));
  sandbox::InstallStandIn(c + "ea-php82/root/usr/bin/php", Printing(""));
  sandbox::InstallStandIn(c + "ea-php82/root/usr/bin/php-config", Printing("8.2.10"));
  // Program and php.ini are both there, so only the directory name keeps this one out.
  sandbox::InstallStandIn(c + "ea-apache24/root/usr/bin/php", Printing(""));

  auto php = sysinfo::php::New(FakePackages({}));
  EXPECT_TRUE(php->IsInstalled());
  // Two builds from each vendor directory remain; the other four candidates fail on name, type or
  // missing php.ini.
  ASSERT_EQ(php->RPMs.size(), 4u);
  const std::string d74 = m + "morvane-php74/root";
  // The php.d directory was not laid, but its path is given all the same. FPM is filled in because
  // both its file and its directory exist.
  ExpectEntry(*php,
              {"morvane-php74", "", d74 + "/usr/bin/php", d74 + "/etc/php.ini", d74 + "/etc/php.d",
               d74 + "/etc/php-fpm.conf", d74 + "/etc/php-fpm.d", "7.4.33"});
  const std::string d81 = m + "morvane-php81/root";
  // Without php-config the digits of the name give the version: 81 becomes 8.1.
  ExpectEntry(*php, {"morvane-php81", "", d81 + "/usr/bin/php", d81 + "/etc/php.ini",
                     d81 + "/etc/php.d", "", "", "8.1"});
  const std::string e81 = c + "ea-php81/root";
  // Here too 8.1 comes from the name and not the 8.1.99 that the failing script printed.
  ExpectEntry(*php, {"ea-php81", "", e81 + "/usr/bin/php", e81 + "/etc/php.ini", e81 + "/etc/php.d",
                     "", "", "8.1"});
  const std::string e82 = c + "ea-php82/root";
  ExpectEntry(*php, {"ea-php82", "", e82 + "/usr/bin/php", e82 + "/etc/php.ini", e82 + "/etc/php.d",
                     "", "", "8.2.10"});
}

// Here the directory is the version, and the exact version is read from the output of php itself,
// not from php-config.
TEST_F(PHPHost, PleskBuilds) {
  const std::string p = "/opt/plesk/php/";
  sandbox::LayTree("", {{p + "7.4/etc/php.ini", ""},
                        {p + "7.4/etc/php-fpm.conf", ""},
                        {p + "7.4/etc/php-fpm.d/", ""},
                        {p + "8.1/etc/php.ini", ""},
                        {p + "8.2/etc/php.ini", ""},
                        {p + "8.3/etc/", ""}});
  // Only the version after "PHP" in the first line is wanted; the rest of that line and the second
  // line must be ignored.
  sandbox::InstallStandIn(p + "7.4/bin/php",
                          Printing("PHP 7.4.33 (cli) (built: Nov  2 2023)\nCopyright (c)"));
  sandbox::InstallStandIn(p + "8.1/bin/php", Printing("PHP 8.1.27 (cli)"));
  sandbox::InstallStandIn(p + "8.2/bin/php", Printing("PHP 8.2.0 (cli)", 1));  // version unknown
  sandbox::InstallStandIn(p + "8.3/bin/php", Printing("PHP 8.3.0 (cli)"));     // no php.ini

  auto php = sysinfo::php::New(FakePackages({}));
  // 7.4, 8.1 and 8.2 remain; 8.3 has no php.ini.
  ASSERT_EQ(php->RPMs.size(), 3u);
  // The key drops the point of the directory name: 7.4 becomes plesk-php74.
  ExpectEntry(*php,
              {"plesk-php74", "", p + "7.4/bin/php", p + "7.4/etc/php.ini", p + "7.4/etc/php.d",
               p + "7.4/etc/php-fpm.conf", p + "7.4/etc/php-fpm.d", "7.4.33"});
  ExpectEntry(*php, {"plesk-php81", "", p + "8.1/bin/php", p + "8.1/etc/php.ini",
                     p + "8.1/etc/php.d", "", "", "8.1.27"});
  // The failing php leaves the version empty, with no fallback to the directory name as in the
  // vendor builds. The entry itself stays.
  ExpectEntry(*php, {"plesk-php82", "", p + "8.2/bin/php", p + "8.2/etc/php.ini",
                     p + "8.2/etc/php.d", "", "", ""});

  // Directories that differ only by points give one entry: the later one in name order.
  sandbox::LayTree("", {{p + "74/etc/php.ini", ""}});
  // "7.4" sorts before "74" because the point comes before the digits, so this directory is read
  // second and takes over the shared key.
  sandbox::InstallStandIn(p + "74/bin/php", Printing("PHP 7.4.1 (cli)"));
  php = sysinfo::php::New(FakePackages({}));
  ASSERT_EQ(php->RPMs.size(), 3u);
  // The FPM fields are empty again, which shows that the entry was replaced as a whole and not
  // merged with that of 7.4.
  ExpectEntry(*php, {"plesk-php74", "", p + "74/bin/php", p + "74/etc/php.ini", p + "74/etc/php.d",
                     "", "", "7.4.1"});
}

// Each source adds to one map: a later source with the same name replaces the earlier entry, and
// the sources keep their order.
TEST_F(PHPHost, SourcesTogether) {
  sandbox::InstallStandIn("/usr/local/bin/php", Printing(""));
  sandbox::InstallStandIn("/usr/local/bin/php-config", Printing("8.0.30"));
  sandbox::LayTree("", {{"/opt/plesk/php/8.1/etc/php.ini", ""}});
  sandbox::InstallStandIn("/opt/plesk/php/8.1/bin/php", Printing("PHP 8.1.2 (cli)"));
  auto php = sysinfo::php::New(FakePackages({{"php", "8.1.2", "php-8.1.2"}}));
  // One entry from the package, two from the local build and one from the versioned directory. The
  // package and that directory both report 8.1.2, but their names differ, so neither replaces the
  // other.
  EXPECT_EQ(php->RPMs.size(), 4u);
  for (const char* name : {"php-8.1.2", "local-php", "local-lib-php", "plesk-php81"}) {
    EXPECT_EQ(php->RPMs.count(name), 1u) << name;
  }
}

}  // namespace
