/*
 * Fills one record with four product packages. For each, SetFrom looks the name up in the package
 * list, copies version and text, and has FullVersionWith cut version and release out of the text
 * with that product's two patterns, tried in order. The paths and ConfigOK are set whatever the
 * lookups find.
 */
#include "sysinfo/hx.h"

#include "core/regex.h"
#include "sysinfo/paths.h"

namespace sysinfo::hx {
namespace {

// The first pattern of each pair wants a dot and a lower-case letter after the release:
// "quv-5.1-12.el9.x86_64" gives "5.1-12". The second takes letters that follow directly, as in
// "quv-5.1-12el9". A digit or dot must follow the name and its dash, so "quv-web-5.1-12.el9" does
// not match the "quv" pair.
constinit const core::ConstRegex kQuv1(R"(quv-([0-9\.]+)-(\d+)\.[a-z].*)");
constinit const core::ConstRegex kQuv2(R"(quv-([0-9\.]+)-(\d+)[a-zA-Z]+.*)");
constinit const core::ConstRegex kWeb1(R"(quv-web-([0-9\.]+)-(\d+)\.[a-z].*)");
constinit const core::ConstRegex kWeb2(R"(quv-web-([0-9\.]+)-(\d+)[a-zA-Z]+.*)");
constinit const core::ConstRegex kZIB1(R"(zib-([0-9\.]+)-(\d+)\.[a-z].*)");
constinit const core::ConstRegex kZIB2(R"(zib-([0-9\.]+)-(\d+)[a-zA-Z]+.*)");
constinit const core::ConstRegex kQVS1(R"(quv-vulnscanner-([0-9\.]+)-(\d+)\.[a-z].*)");
constinit const core::ConstRegex kQVS2(R"(quv-vulnscanner-([0-9\.]+)-(\d+)[a-zA-Z]+.*)");

std::string FullVersionWith(const core::Regex& first, const core::Regex& second,
                            std::string_view pkg) {
  if (first.Match(pkg)) return first.ReplaceAll(pkg, "$1-$2");
  if (second.Match(pkg)) return second.ReplaceAll(pkg, "$1-$2");
  return "";
}

// One product package: its flag, version, full version and package text, left unset when the
// package is not installed.
void SetFrom(const packages::Lookup& pkgs, std::string_view name, const core::ConstRegex& first,
             const core::ConstRegex& second, bool& installed, std::string& version,
             std::string& full, std::string& pkg) {
  packages::Found f = pkgs.Get(name);
  if (!f.found) return;
  installed = true;
  pkg = f.Pkg;
  version = f.Version;
  // This can be empty for an installed package, so test the installed flag, not this text, for
  // presence.
  full = FullVersionWith(*first, *second, f.Pkg);
}

}  // namespace

std::shared_ptr<HX> New(const packages::Lookup& pkgs) {
  auto hx = std::make_shared<HX>();
  SetFrom(pkgs, "quv", kQuv1, kQuv2, hx->Installed, hx->Version, hx->VersionFull, hx->RPM);
  SetFrom(pkgs, "quv-web", kWeb1, kWeb2, hx->InstalledWeb, hx->VersionWeb, hx->VersionWebFull,
          hx->RPMWeb);
  SetFrom(pkgs, "zib", kZIB1, kZIB2, hx->InstalledZIB, hx->VersionZIB, hx->VersionZIBFull,
          hx->RPMZIB);
  SetFrom(pkgs, "quv-vulnscanner", kQVS1, kQVS2, hx->InstalledQVS, hx->VersionQVS,
          hx->VersionQVSFull, hx->RPMQVS);
  hx->PathRoot = paths::kProductRoot;
  hx->PathBin = paths::kProductBin;
  hx->PathConf = paths::kProductConfig;
  hx->ConfigOK = true;
  return hx;
}

}  // namespace sysinfo::hx
