/*
 * Checks how installed packages are read, looked up, compared and added. The parser tests feed
 * fixed tool output to ParseDPKGList and ParseRPMList. The host tests put shell scripts in place
 * of rpm, yum, apt, which and dpkg-query, then call New, which picks the tools from the
 * distribution name and fills Pkgs and PkgMap. Install runs the manager and lists again, so the
 * scripts share a list file that the manager script extends and the query script prints. The
 * scripts must be in place before New runs, and their argument files show which tools were called
 * and how.
 */
#include "sysinfo/packages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/exec.h"
#include "support/sandbox.h"

namespace sysinfo::packages {
namespace {

// A plain copy of the five text fields of a Package. The defaulted comparison lets a whole parsed
// list be checked in one step.
struct Entry {
  std::string pkg, name, version, release, major;
  bool operator==(const Entry&) const = default;
};

// Keeps the order of the list, since the tests also rely on packages staying in the order in which
// the tool printed them.
std::vector<Entry> Entries(const std::vector<Package>& pkgs) {
  std::vector<Entry> out;
  for (const Package& p : pkgs) out.push_back({p.Pkg, p.Name, p.Version, p.Release, p.VersionMajor});
  return out;
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Entry. Without it
// a failed comparison would not show the fields readably.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << "{" << e.pkg << " | " << e.name << " | " << e.version << " | " << e.release << " | "
      << e.major << "}";
}

// --- Parsers ---

TEST(ParseDPKGList, KeepsInstalledPackagesOnly) {
  // A line needs exactly three fields: name, version and status. The second letter of the status
  // decides: "ii", "hi" and "iiR" stay, while "rc", "iU" and "iF" go. "ghost" has no version and
  // so only two fields, and the libc6 line has four; both are dropped.
  const std::string out =
      "bash 5.2.15-2+b2 ii \n"
      "oldtool 1.0-1 rc \n"           // removed, its configuration kept
      "ghost  un \n"                  // known but never installed: no version
      "pinned 2.1 hi \n"              // held, still installed
      "halfway 3.0 iU \n"             // unpacked, never configured
      "broken 1.2 iF \n"              // half-configured
      "reinst 4.5 iiR\n"              // installed, reinstallation required
      "adwaita-icon-theme 43-1 ii \n"
      "libc6 2.36-9+deb12u4 ii extra\n"  // more fields than asked for
      "onlyname\n"
      "\n"
      "perl 1:5.36.0-7 ii \r\n";
  // The major version is the leading number when a point follows it, as 5 from 5.2.15-2+b2.
  // Otherwise the whole version is used: 43-1 has no point, and 1:5.36.0-7 has a colon after its
  // first digit. Release stays empty because the Debian version already contains it. The carriage
  // return on the perl line counts as white space and does not reach the status.
  EXPECT_EQ(Entries(ParseDPKGList(out)),
            (std::vector<Entry>{{"bash-5.2.15-2+b2", "bash", "5.2.15-2+b2", "", "5"},
                                {"pinned-2.1", "pinned", "2.1", "", "2"},
                                {"reinst-4.5", "reinst", "4.5", "", "4"},
                                {"adwaita-icon-theme-43-1", "adwaita-icon-theme", "43-1", "", "43-1"},
                                {"perl-1:5.36.0-7", "perl", "1:5.36.0-7", "", "1:5.36.0-7"}}));
}

// Output without usable lines gives an empty list, and odd bytes must neither drop a line nor be
// changed.
TEST(ParseDPKGList, EmptyAndGarbage) {
  EXPECT_TRUE(ParseDPKGList("").empty());
  EXPECT_TRUE(ParseDPKGList("\n\n   \n").empty());
  // Invalid UTF-8 and control bytes are kept as the tool printed them.
  auto pkgs = ParseDPKGList("caf\xc3 1.0\x01 ii \n");
  ASSERT_EQ(pkgs.size(), 1u);
  EXPECT_EQ(pkgs[0].Pkg, "caf\xc3-1.0\x01");
  // A no-break space separates fields as any white space does; U+200B does not.
  pkgs = ParseDPKGList("caf\u00e9\u00a0x 1.0 ii \n" "caf\u00e9 1.0\u00a0ii\u00a0\n" "a\u200bb 2.0 ii \n");
  // The first line is dropped because its no-break space splits the name in two and makes four
  // fields. The other two lines stay, and U+200B remains part of the name.
  ASSERT_EQ(pkgs.size(), 2u);
  EXPECT_EQ(pkgs[0].Pkg, "caf\u00e9-1.0");
  EXPECT_EQ(pkgs[1].Pkg, "a\u200bb-2.0");
}

// The fields are name, version, release, source package and architecture. The package text is the
// source package when the name, read as a pattern, matches it; otherwise it is composed as
// name-version-release-architecture.
TEST(ParseRPMList, SourcePackageOrComposedText) {
  // A line must have exactly five fields, so "short" with four and "long" with six are missing
  // from the result. Extra blanks and tabs around the fields do no harm.
  const std::string out =
      "httpd 2.4.6 97.el7 httpd-2.4.6-97.el7.src.rpm x86_64\n"
      // No source package: the tool prints a placeholder.
      "gpg-pubkey f4a80eb5 53a7ff4b (none) (none)\n"
      // The source package is named otherwise.
      "kernel-core 4.18.0 348.el8 kernel-4.18.0-348.el8.src.rpm x86_64\n"
      // Not a valid pattern ("++"): composed as well.
      "libstdc++ 8.5.0 4.el8 gcc-8.5.0-4.el8.src.rpm x86_64\n"
      // The name as a pattern: "." matches any character.
      "python3.9 3.9.7 1.el8 python3x9-3.9.7-1.el8.src.rpm x86_64\n"
      "  \tzlib   1.2.11   17.el8  zlib-1.2.11-17.el8.src.rpm   x86_64  \n"
      "short 1.0 1 short-1.0-1.src.rpm\n"
      "long 1.0 1 long-1.0-1.src.rpm x86_64 extra\n"
      "nodots 20210101 1 nodots-20210101-1.src.rpm noarch\n";
  // kernel-core is not found in kernel-4.18.0-348.el8.src.rpm, so its text is composed and ends in
  // -x86_64. f4a80eb5 has letters before any point and 20210101 has no point at all, so each is
  // its own major version.
  EXPECT_EQ(
      Entries(ParseRPMList(out)),
      (std::vector<Entry>{
          {"httpd-2.4.6-97.el7.src.rpm", "httpd", "2.4.6", "97.el7", "2"},
          {"gpg-pubkey-f4a80eb5-53a7ff4b-(none)", "gpg-pubkey", "f4a80eb5", "53a7ff4b", "f4a80eb5"},
          {"kernel-core-4.18.0-348.el8-x86_64", "kernel-core", "4.18.0", "348.el8", "4"},
          {"libstdc++-8.5.0-4.el8-x86_64", "libstdc++", "8.5.0", "4.el8", "8"},
          {"python3x9-3.9.7-1.el8.src.rpm", "python3.9", "3.9.7", "1.el8", "3"},
          {"zlib-1.2.11-17.el8.src.rpm", "zlib", "1.2.11", "17.el8", "1"},
          {"nodots-20210101-1.src.rpm", "nodots", "20210101", "1", "20210101"}}));
}

// VersionCompare answers whether the installed version is at most the given one, so equal versions
// give true.
TEST(PackageVersionCompare, InstalledAtMostGiven) {
  struct Case {
    std::string installed, given;
    bool at_most;
  };
  // Parts are compared as numbers, so 1.10 is above 1.9. Missing parts count as 0: 4.3.0 equals
  // 4.3, and 3.0 is above an empty version. A part that is no number also counts as 0, so x.2
  // equals 0.2, and 1.2 is above 1.x. What follows the hyphen does not make a version newer:
  // 4.2.0-9 is still at most 4.2.0-1.
  const Case cases[] = {
      {"2.4.6-97.el7", "2.4.6", true}, {"4.3.0", "4.3", true},   {"4.3.1", "4.3", false},
      {"1.10", "1.9", false},          {"1.9", "1.10", true},    {"4.3", "4.3.0", true},
      {"x.2", "0.2", true},            {"1.2", "1.x", false},    {"", "", true},
      {"3.0", "", false},              {"4.2.0-9", "4.2.0-1", true},
  };
  for (const Case& c : cases) {
    // Only Version is filled in, so the result cannot depend on the name or the release.
    Package p;
    p.Version = c.installed;
    EXPECT_EQ(p.VersionCompare(c.given), c.at_most) << c.installed << " vs " << c.given;
  }
}

// --- Played hosts ---

class PlayedHost : public sandbox::Test {};

// An RHEL host: rpm prints the list file (exits 3 once the fail marker exists); yum records its
// arguments and, for "install", appends the package to the list or fails as told.
void PlayRHEL(const std::string& dir, const std::string& list) {
  // Kept in a file and not in the script, so that a package added by yum shows up in the next
  // listing.
  sandbox::WriteFile(dir + "/rpm.list", list);
  // The arguments are written with printf because the query format holds a backslash followed by
  // n, which echo in some shells would turn into a line break. They are recorded before the fail
  // check, so failed calls are logged too.
  sandbox::InstallStandInOnPath("rpm", "#!/bin/sh\n"
                                       "printf '%s\\n' \"$*\" >> " + dir + "/rpm.args\n"
                                       "[ -e " + dir + "/rpm.fail ] && { echo 'rpmdb broken' >&2; exit 3; }\n"
                                       "cat " + dir + "/rpm.list\n");
  // The package is the third argument because the manager is called as "-y install NAME". The line
  // it appends has the five fields of the rpm query, with a source package that matches the name,
  // so the parser takes that source package as the text.
  sandbox::InstallStandInOnPath("yum", "#!/bin/sh\n"
                                       "echo \"$@\" >> " + dir + "/yum.args\n"
                                       "if [ -e " + dir + "/yum.fail ]; then echo \"No package $3 available.\" >&2; exit 1; fi\n"
                                       "echo \"$3 1.0 1.el8 $3-1.0-1.el8.src.rpm x86_64\" >> " + dir + "/rpm.list\n");
}

// Follows one listing through detection, the lookups by name and by pattern, and the version
// comparison.
TEST_F(PlayedHost, RHELListAndLookups) {
  const std::string dir = sandbox::ScratchDir();
  // The kernel is installed twice with different releases. This is what separates Pkgs, which
  // keeps both, from PkgMap, which has one place for each name.
  PlayRHEL(dir,
           "kernel 4.18.0 305.el8 kernel-4.18.0-305.el8.src.rpm x86_64\n"
           "bash 4.4.20 1.el8 bash-4.4.20-1.el8.src.rpm x86_64\n"
           "kernel 4.18.0 348.el8 kernel-4.18.0-348.el8.src.rpm x86_64\n"
           "gpg-pubkey f4a80eb5 53a7ff4b (none) (none)\n");
  auto p = New("rocky");
  EXPECT_EQ(p->PkgType, "rpm");
  EXPECT_EQ(p->Manager, "yum");
  // Only the end of the path is checked, because the directory is where the sandbox puts its
  // scripts.
  EXPECT_NE(p->PathBin.find("/yum"), std::string::npos);
  EXPECT_EQ(p->PathBin2, "");
  EXPECT_TRUE(p->RPM && p->IsRPM());
  EXPECT_FALSE(p->DPKG || p->IsDPKG() || p->Zypper || p->Up2date);
  // Exactly one recorded line means that New listed the packages once. The format reaches rpm with
  // backslash and n as two characters; the final line break comes from the script.
  EXPECT_EQ(sandbox::ReadFile(dir + "/rpm.args"),
            "-qa --queryformat %{NAME} %{VERSION} %{RELEASE} %{SOURCERPM} %{ARCH}\\n\n");

  // Four lines but three names, as the second kernel replaces the first in the map.
  ASSERT_EQ(p->Pkgs.size(), 4u);
  EXPECT_EQ(p->PkgMap.size(), 3u);
  // Two kernels: the name gives the last line, a pattern the first.
  Found k = p->Get("kernel");
  EXPECT_TRUE(k.found);
  EXPECT_EQ(k.Pkg, "kernel-4.18.0-348.el8.src.rpm");
  EXPECT_EQ(k.Version, "4.18.0");
  // The pattern is matched against the package text: the bare name "kernel" has no hyphen and
  // could not match.
  EXPECT_EQ(p->GetRE("^kernel-").Pkg, "kernel-4.18.0-305.el8.src.rpm");
  EXPECT_EQ(p->Get("gpg-pubkey").Pkg, "gpg-pubkey-f4a80eb5-53a7ff4b-(none)");

  // The two kernels and bash match. The key package has no source package, so its text has no
  // "el8.src" in it.
  auto all = p->GetAllRE(R"(el8\.src)");
  EXPECT_TRUE(all.found);
  ASSERT_EQ(all.matches.size(), 3u);
  // Matches come in list order, so bash stands between the two kernels. Each match is a map with
  // the keys name, version and rpm.
  EXPECT_EQ(all.matches[1], (std::map<std::string, std::string>{
                                {"name", "bash"}, {"version", "4.4.20"}, {"rpm", "bash-4.4.20-1.el8.src.rpm"}}));

  // Nothing found, and a pattern that does not compile.
  EXPECT_EQ(p->Get("nginx").found, false);
  EXPECT_EQ(p->Get("nginx").Name, "");
  EXPECT_FALSE(p->GetRE("^nginx").found);
  // A pattern that cannot be compiled counts as nothing found and throws nothing.
  EXPECT_FALSE(p->GetRE("(").found);
  EXPECT_FALSE(p->GetAllRE("(").found);
  EXPECT_FALSE(p->GetAllRE("^nginx").found);
  EXPECT_TRUE(p->GetAllRE("^nginx").matches.empty());

  struct Cmp {
    std::string name, version;
    bool found, at_most;
  };
  // For a package that is not installed at_most is true, so a caller must look at found first. For
  // the kernel, 18 is above 17 and gives false; for bash, 4 is below 5 and gives true.
  for (const Cmp& c : {Cmp{"kernel", "4.18.0", true, true}, Cmp{"kernel", "4.17", true, false},
                       Cmp{"bash", "5", true, true}, Cmp{"nginx", "1.0", false, true}}) {
    auto r = p->VersionCompare(c.name, c.version);
    EXPECT_EQ(r.found, c.found) << c.name;
    EXPECT_EQ(r.at_most, c.at_most) << c.name << " " << c.version;
  }
}

// Takes Install through success, a failing manager and a failing listing, all on the same object,
// so each step starts from the list the one before it left.
TEST_F(PlayedHost, RHELInstall) {
  const std::string dir = sandbox::ScratchDir();
  PlayRHEL(dir, "bash 4.4.20 1.el8 bash-4.4.20-1.el8.src.rpm x86_64\n");
  auto p = New("centos");
  ASSERT_EQ(p->Pkgs.size(), 1u);

  ASSERT_TRUE(p->Install("mod_security").has_value());
  // An exact match shows a single call, with the answer to questions given in advance by -y.
  EXPECT_EQ(sandbox::ReadFile(dir + "/yum.args"), "-y install mod_security\n");
  // Gathered anew: each package once.
  ASSERT_EQ(p->Pkgs.size(), 2u);
  EXPECT_EQ(p->Pkgs[0].Name, "bash");
  EXPECT_EQ(p->Get("mod_security").Pkg, "mod_security-1.0-1.el8.src.rpm");

  // A failing manager: its exit code and standard error; the list stays.
  sandbox::WriteFile(dir + "/yum.fail", "");
  auto failed = p->Install("nosuch");
  ASSERT_FALSE(failed.has_value());
  // The error text is the exit code, " - " and the standard error as printed, with its line break.
  EXPECT_EQ(failed.error().text(), "1 - No package nosuch available.\n");
  EXPECT_EQ(p->Pkgs.size(), 2u);

  // The manager succeeds but the listing then fails: the list stays as it was.
  std::remove((dir + "/yum.fail").c_str());
  // The yum marker has to be gone first, or the install itself would fail. Now yum does add clamav
  // to the list file, but rpm refuses to print it.
  sandbox::WriteFile(dir + "/rpm.fail", "");
  // Success tells only that the manager's run succeeded. A caller that needs the new package in
  // the list has to look it up afterwards.
  ASSERT_TRUE(p->Install("clamav").has_value());
  EXPECT_EQ(p->Pkgs.size(), 2u);
  EXPECT_FALSE(p->Get("clamav").found);
  EXPECT_TRUE(p->Get("mod_security").found);
}

// When which finds nothing, the paths stay empty, but New still returns a usable object.
TEST_F(PlayedHost, ManagerNotFound) {
  const std::string dir = sandbox::ScratchDir();
  // Exits with 1 for every name and records what was asked for.
  sandbox::InstallStandInOnPath("which", "#!/bin/sh\necho \"$@\" >> " + dir + "/which.args\nexit 1\n");
  PlayRHEL(dir, "bash 4.4.20 1.el8 bash-4.4.20-1.el8.src.rpm x86_64\n");
  auto rhel = New("redhat");
  EXPECT_EQ(rhel->PathBin, "");
  EXPECT_EQ(rhel->Pkgs.size(), 1u);  // the list does not need the manager

  auto deb = New("ubuntu");
  EXPECT_EQ(deb->PathBin, "");
  EXPECT_EQ(deb->PathBin2, "");  // detection ended before apt was looked for
  // One question for each host, in the order of the two calls. There is no line for apt, which
  // shows that the missing apt-get ended the search.
  EXPECT_EQ(sandbox::ReadFile(dir + "/which.args"), "yum\napt-get\n");
}

TEST_F(PlayedHost, AptFallbackPath) {
  const std::string dir = sandbox::ScratchDir();
  // Answers for apt-get alone, with blanks around the path that must be trimmed. The failure for
  // apt leads to the fixed path /usr/bin/apt instead of an empty one.
  sandbox::InstallStandInOnPath(
      "which", "#!/bin/sh\n[ \"$1\" = apt-get ] && { echo '  /opt/bin/apt-get  '; exit 0; }\nexit 1\n");
  sandbox::InstallStandInOnPath("dpkg-query", "#!/bin/sh\necho 'bash 5.2 ii '\n");
  auto p = New("debian");
  EXPECT_EQ(p->PathBin, "/opt/bin/apt-get");
  EXPECT_EQ(p->PathBin2, "/usr/bin/apt");
  EXPECT_EQ(p->Pkgs.size(), 1u);
}

// Covers a distribution whose manager is known but whose packages are not listed, and names that
// are not handled at all.
TEST_F(PlayedHost, OtherDistributions) {
  const std::string dir = sandbox::ScratchDir();
  sandbox::InstallStandInOnPath("which", "#!/bin/sh\necho \"$@\" >> " + dir + "/which.args\necho /usr/bin/$1\n");
  // Gives rpm and yum a recording script, so that an unwanted listing would leave rpm.args behind.
  PlayRHEL(dir, "bash 4.4.20 1.el8 bash-4.4.20-1.el8.src.rpm x86_64\n");

  auto suse = New("suse");
  EXPECT_EQ(suse->PkgType, "zypper");
  EXPECT_EQ(suse->Manager, "zypper");
  EXPECT_EQ(suse->PathBin, "/usr/bin/zypper");
  EXPECT_TRUE(suse->Zypper);
  EXPECT_FALSE(suse->RPM || suse->DPKG);
  EXPECT_TRUE(suse->Pkgs.empty());
  // The manager was found, yet Install still refuses, because this package type is not supported
  // there.
  EXPECT_EQ(suse->Install("x").error().text(), "unhandled package type");

  // The distribution name must match exactly: "debian" is handled, "Debian" is not.
  for (const char* distro : {"", "arch", "Debian", "gentoo"}) {
    auto p = New(distro);
    EXPECT_EQ(p->PkgType, "") << distro;
    EXPECT_EQ(p->Manager, "") << distro;
    EXPECT_EQ(p->PathBin, "") << distro;
    EXPECT_FALSE(p->RPM || p->DPKG || p->Zypper || p->Up2date) << distro;
    EXPECT_TRUE(p->Pkgs.empty() && p->PkgMap.empty()) << distro;
    EXPECT_EQ(p->Install("x").error().text(), "unhandled package type") << distro;
  }
  // Only suse asked for its manager; no listing ran for any of them.
  EXPECT_EQ(sandbox::ReadFile(dir + "/which.args"), "zypper\n");
  EXPECT_EQ(access((dir + "/rpm.args").c_str(), F_OK), -1);
}

// --- The real Debian host ---

TEST_F(PlayedHost, RealDebianHost) {
  // A package removed with its configuration kept, and a held one, laid into the real status
  // database of the overlay.
  std::string status = sandbox::ReadFile("/var/lib/dpkg/status");
  // The leading line break separates the new record from the last one in the database, and an
  // empty line separates the two records. The first has only its configuration left and must be
  // missing from the list; the second is on hold but installed and must be in it.
  status +=
      "\nPackage: zz-removed-tool\nStatus: deinstall ok config-files\nPriority: optional\n"
      "Section: misc\nMaintainer: Nobody <nobody@example.org>\nArchitecture: all\nVersion: 1.0-1\n"
      "Description: removed\n\n"
      "Package: zz-held-tool\nStatus: hold ok installed\nPriority: optional\nSection: misc\n"
      "Maintainer: Nobody <nobody@example.org>\nArchitecture: all\nVersion: 2.3-1\n"
      "Description: held\n";
  sandbox::WriteFile("/var/lib/dpkg/status", status);

  auto p = New("debian");
  EXPECT_EQ(p->PkgType, "dpkg");
  EXPECT_EQ(p->Manager, "apt-get");
  EXPECT_TRUE(p->DPKG && p->IsDPKG());
  EXPECT_FALSE(p->RPM);
  EXPECT_EQ(p->PathBin, "/usr/bin/apt-get");
  EXPECT_EQ(p->PathBin2, "/usr/bin/apt");

  Found dpkg = p->Get("dpkg");
  ASSERT_TRUE(dpkg.found);
  // On Debian the package text is the name, a hyphen and the full version.
  EXPECT_EQ(dpkg.Pkg, "dpkg-" + dpkg.Version);
  EXPECT_FALSE(p->Get("zz-removed-tool").found);
  EXPECT_EQ(p->Get("zz-held-tool").Pkg, "zz-held-tool-2.3-1");
  // This check and the next need apache2 and an nginx package installed on the machine that runs
  // the tests.
  EXPECT_TRUE(p->Get("apache2").found);
  EXPECT_TRUE(p->GetRE("^nginx-").found);

  // As many packages as the tool calls installed.
  auto installed = exec::Exec({{"dpkg-query", "-W", "-f", "${db:Status-Status}\\n"}});
  ASSERT_FALSE(installed.Err);
  std::size_t count = 0;
  // Each comparison adds 0 or 1.
  for (const auto& line : installed.Lines()) count += line == "installed";
  EXPECT_EQ(p->Pkgs.size(), count);
  // Holds only while every installed name is listed once; a repeated name would make the map
  // smaller than the list.
  EXPECT_EQ(p->PkgMap.size(), count);
}

// The Debian side of RHELInstall: the install goes through PathBin2, which is apt, and the new
// list is read from dpkg-query.
TEST_F(PlayedHost, DebianInstall) {
  const std::string dir = sandbox::ScratchDir();
  sandbox::WriteFile(dir + "/list", "bash 5.2 ii \n");
  sandbox::InstallStandInOnPath("dpkg-query", "#!/bin/sh\ncat " + dir + "/list\n");
  // The arguments are recorded before the check for "bad", so the failed call also appears in
  // apt.args.
  sandbox::InstallStandInOnPath("apt", "#!/bin/sh\necho \"$@\" >> " + dir + "/apt.args\n"
                                       "[ \"$3\" = bad ] && { echo 'E: Unable to locate package bad' >&2; exit 100; }\n"
                                       "echo \"$3 9.9 ii \" >> " + dir + "/list\n");
  auto p = New("debian");
  // Stops the test unless the path ends up at an apt program, since Install is about to run it.
  ASSERT_NE(p->PathBin2.find("/apt"), std::string::npos);
  ASSERT_TRUE(p->Install("libapache2-mod-security2").has_value());
  EXPECT_EQ(p->Get("libapache2-mod-security2").Pkg, "libapache2-mod-security2-9.9");
  EXPECT_EQ(p->Pkgs.size(), 2u);
  auto failed = p->Install("bad");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "100 - E: Unable to locate package bad\n");
  // Two lines for two installs: the failed one was tried once and not repeated.
  EXPECT_EQ(sandbox::ReadFile(dir + "/apt.args"),
            "-y install libapache2-mod-security2\n-y install bad\n");
}

}  // namespace
}  // namespace sysinfo::packages
