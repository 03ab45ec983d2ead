/*
 * Checks how a package list becomes the product's record: which of four packages are installed,
 * their versions, and a full version cut out of the package text. Most tests pass a FakePackages
 * list to New() and read the fields; the last one goes through the real package reader, first on
 * this host and then with a played rpm. Paths and two flags are expected to be the same whatever
 * the list holds.
 */
#include "sysinfo/hx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.h"
#include "sysinfo/fake_packages.h"
#include "sysinfo/packages.h"

namespace sysinfo::hx {
namespace {

using testing::FakePackages;

// Shared by tests with and without product packages, since these values must not depend on the
// list.
void ExpectFixedFields(const HX& hx) {
  EXPECT_EQ(hx.PathRoot, "/var/quv/");
  EXPECT_EQ(hx.PathBin, "/var/quv/bin/");
  EXPECT_EQ(hx.PathConf, "/var/quv/etc/config");
  EXPECT_TRUE(hx.ConfigOK);
  EXPECT_FALSE(hx.RunningWeb);
}

TEST(HX, NoProductPackage) {
  // "quv-tools" begins like the product's name but is another package, so the lookup must match
  // whole names.
  FakePackages pkgs({{"bash", "5.2", "bash-5.2"}, {"quv-tools", "1.0", "quv-tools-1.0-1.el8.src.rpm"}});
  auto hx = New(pkgs);
  EXPECT_FALSE(hx->Installed || hx->InstalledWeb || hx->InstalledZIB || hx->InstalledQVS);
  for (const std::string* s : {&hx->Version, &hx->VersionFull, &hx->RPM, &hx->VersionWeb,
                               &hx->VersionWebFull, &hx->RPMWeb, &hx->VersionZIB, &hx->VersionZIBFull,
                               &hx->RPMZIB, &hx->VersionQVS, &hx->VersionQVSFull, &hx->RPMQVS}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_FALSE(hx->IsHX());
  EXPECT_FALSE(hx->IsZIB());
  ExpectFixedFields(*hx);
}

// The full version taken from each kind of package text.
TEST(HX, FullVersionFromPackageText) {
  struct Case {
    std::string pkg, version, full;
  };
  // The name and its dash are cut out, and so is everything after the release number, provided a
  // letter follows, with or without a point between: "1234.el8" and "1234el8" both give 1234. The
  // version must be numeric, so "abc" gives no full version. Version itself comes unchanged from
  // the list entry.
  const Case cases[] = {
      {"quv-6.1.0-1234.el8.src.rpm", "6.1.0", "6.1.0-1234"},
      {"quv-6.1.0-1234el8.src.rpm", "6.1.0", "6.1.0-1234"},       // second pattern
      {"quv-6.1.0-1234.el8-quv-6.1.1-5.el8", "6.1.0", "6.1.0-1234"},  // ".*" takes the rest
      {"x86_64/quv-6.1.0-12.el7.rpm", "6.1.0", "x86_64/6.1.0-12"},  // text in front stays
      {"quv-6.1.0-1234", "6.1.0", ""},          // Debian form: neither pattern
      {"quv-6.1.0-1234.1", "6.1.0", ""},        // point, but no letter after it
      {"quv-6.1.0", "6.1.0", ""},
      {"quv-abc-1.el8", "abc", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    FakePackages pkgs({{"quv", c.version, c.pkg}});
    auto hx = New(pkgs);
    EXPECT_TRUE(hx->Installed) << c.pkg;
    EXPECT_EQ(hx->Version, c.version) << c.pkg;
    EXPECT_EQ(hx->RPM, c.pkg);
    EXPECT_EQ(hx->VersionFull, c.full) << c.pkg;
  }
}

TEST(HX, EachProductPackage) {
  // The third text has a two-part version and a letter right after the release, so "1.5-3ubuntu"
  // gives "1.5-3".
  FakePackages pkgs({{"quv-web", "3.2.1", "quv-web-3.2.1-77.el8.src.rpm"},
                     {"zib", "2.0.4", "zib-2.0.4-9.el9.src.rpm"},
                     {"quv-vulnscanner", "1.5", "quv-vulnscanner-1.5-3ubuntu.deb"}});
  auto hx = New(pkgs);
  EXPECT_FALSE(hx->Installed);
  EXPECT_TRUE(hx->InstalledWeb);
  EXPECT_EQ(hx->VersionWeb, "3.2.1");
  EXPECT_EQ(hx->VersionWebFull, "3.2.1-77");
  EXPECT_EQ(hx->RPMWeb, "quv-web-3.2.1-77.el8.src.rpm");
  EXPECT_TRUE(hx->InstalledZIB);
  EXPECT_EQ(hx->VersionZIB, "2.0.4");
  EXPECT_EQ(hx->VersionZIBFull, "2.0.4-9");
  EXPECT_EQ(hx->RPMZIB, "zib-2.0.4-9.el9.src.rpm");
  EXPECT_TRUE(hx->InstalledQVS);
  EXPECT_EQ(hx->VersionQVS, "1.5");
  EXPECT_EQ(hx->VersionQVSFull, "1.5-3");
  EXPECT_EQ(hx->RPMQVS, "quv-vulnscanner-1.5-3ubuntu.deb");
  // The web package's text does not count for the product itself.
  EXPECT_EQ(hx->Version, "");
  EXPECT_FALSE(hx->IsHX());
  EXPECT_TRUE(hx->IsZIB());
  ExpectFixedFields(*hx);
}

// IsZIB holds only when zib is installed without quv; with both, the host counts as the product's
// own.
TEST(HX, ProductAndUpdaterTogether) {
  FakePackages pkgs({{"quv", "6.1.0", "quv-6.1.0-1.el8.src.rpm"}, {"zib", "2.0", "zib-2.0-1.el8.src.rpm"}});
  auto hx = New(pkgs);
  EXPECT_TRUE(hx->IsHX());
  EXPECT_FALSE(hx->IsZIB());
}

// The real list of this Debian host has none of the product's packages; a played RHEL list
// with the product gives its full versions.
class HXHost : public sandbox::Test {};

TEST_F(HXHost, RealAndPlayedLists) {
  auto real = New(*packages::New("debian"));
  EXPECT_FALSE(real->Installed || real->InstalledWeb || real->InstalledZIB || real->InstalledQVS);
  ExpectFixedFields(*real);

  // The columns are name, version, release, package text and architecture; the full versions
  // expected below are cut from the fourth.
  sandbox::InstallStandInOnPath("rpm", "#!/bin/sh\n"
                                       "echo 'quv 6.1.0 1234.el8 quv-6.1.0-1234.el8.src.rpm x86_64'\n"
                                       "echo 'zib 2.0.4 9.el8 zib-2.0.4-9.el8.src.rpm noarch'\n");
  auto played = New(*packages::New("alma"));
  EXPECT_EQ(played->VersionFull, "6.1.0-1234");
  EXPECT_EQ(played->VersionZIBFull, "2.0.4-9");
  EXPECT_TRUE(played->IsHX());
  EXPECT_FALSE(played->IsZIB());
}

}  // namespace
}  // namespace sysinfo::hx
