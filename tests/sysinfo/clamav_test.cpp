// The ClamAV area: the steps on what the lookups print, and the whole build on this host's real
// ClamAV packages and on played hosts (programs missing, a daemon running, a failing probe).
#include "sysinfo/clamav.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "sysinfo/fake_packages.h"
#include "sysinfo/packages.h"
#include "support/sandbox.h"

namespace {

using sysinfo::clamav::Clamav;
using sysinfo::clamav::Daemon;
using sysinfo::testing::FakePackages;

// Builds a lookup result by hand, so the step tests can feed any exit code and output without
// starting a process.
exec::CmdResult Ran(int exit_code, std::string out) {
  exec::CmdResult r;
  r.ExitCode = exit_code;
  r.Stdout = std::move(out);
  return r;
}


// SetInstallation gets PathBin by cutting the program name out of the lookup's output, and takes
// Version and the single RPM entry from the package it finds. The lookup's exit code decides
// whether the package is read at all; its output decides Installed.
TEST(ClamavSteps, InstallationFromTheUpdaterLookupAndThePackage) {
  struct Case {
    const char* what;
    exec::CmdResult which;
    std::vector<FakePackages::Entry> pkgs;
    bool installed;
    std::string path_bin, version, rpm_key, rpm_pkg;
  };
  // In the case with two output lines only the first counts, and both occurrences of "freshclam"
  // in it go: "/opt/freshclam/bin/freshclam" becomes "/opt//bin/". Package names must match
  // exactly, so "clamav-base" yields nothing. Exit code 1 leaves the version empty even though a
  // clamav package is there.
  const std::vector<Case> cases = {
      {"clamav package", Ran(0, "/usr/bin/freshclam\n"), {{"clamav", "1.4.6", "clamav-1.4.6"}},
       true, "/usr/bin/", "1.4.6", "clamav", "clamav-1.4.6"},
      {"clam wins over clamav", Ran(0, "/usr/bin/freshclam\n"),
       {{"clamav", "1.0", "clamav-1.0"}, {"clam", "0.9", "clam-0.9-1.el7.x86_64"}}, true,
       "/usr/bin/", "0.9", "clam", "clam-0.9-1.el7.x86_64"},
      {"every occurrence removed", Ran(0, "/opt/freshclam/bin/freshclam\n/usr/bin/freshclam\n"),
       {}, true, "/opt//bin/", "", "", ""},
      {"no package", Ran(0, "/usr/bin/freshclam\n"), {{"clamav-base", "1", "clamav-base-1"}},
       true, "/usr/bin/", "", "", ""},
      {"not found", Ran(1, ""), {{"clamav", "1.4.6", "clamav-1.4.6"}}, false, "", "", "", ""},
      // A lookup that could not run exits 0 with no output: not installed, yet the package is read.
      {"lookup without output", Ran(0, ""), {{"clamav", "1.4.6", "clamav-1.4.6"}}, false, "",
       "1.4.6", "clamav", "clamav-1.4.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clamav record;
    FakePackages pkgs(c.pkgs);
    sysinfo::clamav::SetInstallation(record, c.which, pkgs);
    EXPECT_EQ(record.Installed, c.installed);
    EXPECT_EQ(record.PathBin, c.path_bin);
    EXPECT_EQ(record.Version, c.version);
    // An empty rpm_key stands for a case in which no package may be recorded.
    if (c.rpm_key.empty()) {
      EXPECT_TRUE(record.RPM.empty());
    } else {
      // The size is asserted first because at() throws on a missing key; exactly one entry also
      // shows that clam replaces clamav instead of joining it.
      ASSERT_EQ(record.RPM.size(), 1u);
      EXPECT_EQ(record.RPM.at(c.rpm_key).RPM, c.rpm_pkg);
      EXPECT_EQ(record.RPM.at(c.rpm_key).Version, c.version);
    }
  }
}

// The state has three values. Exit 0 means running only if something other than whitespace was
// printed, exit 1 is a definite "not running", and other codes such as 2 or -1 give nullopt,
// meaning the search itself gave no answer.
TEST(ClamavSteps, DaemonStateFromTheProcessSearch) {
  struct Case {
    int exit_code;
    const char* out;
    std::optional<bool> state;
  };
  const std::vector<Case> cases = {
      {0, "4242\n", true}, {0, "", false}, {0, " \n", false},
      {1, "", false},      {2, "", std::nullopt}, {-1, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exit_code << " " << c.out);
    EXPECT_EQ(sysinfo::clamav::DaemonState(Ran(c.exit_code, c.out)), c.state);
  }
}

TEST(ClamavSteps, DaemonFromTheProgramLookup) {
  // A failed lookup keeps what the record had.
  Clamav kept;
  // Start from non-default values, so that a step which wrongly cleared or overwrote them would
  // show.
  kept.Running = true;
  kept.Daemons = Daemon{true, "/old/clamd"};
  sysinfo::clamav::SetDaemon(kept, false, Ran(1, ""));
  EXPECT_TRUE(kept.Running);
  EXPECT_EQ(kept.Daemons.PathBin, "/old/clamd");

  Clamav empty = kept;
  // A lookup that succeeds but prints only a blank line resets the whole daemon entry, even though
  // the caller passes running as true: without a program path no daemon is recorded.
  sysinfo::clamav::SetDaemon(empty, true, Ran(0, "\n"));
  EXPECT_FALSE(empty.Running);
  EXPECT_FALSE(empty.Daemons.Running);
  EXPECT_EQ(empty.Daemons.PathBin, "");

  // Each copy starts with Running set and the old path, so the false round proves that the flag is
  // cleared and not merely left alone.
  for (bool running : {true, false}) {
    Clamav found = kept;
    sysinfo::clamav::SetDaemon(found, running, Ran(0, "/usr/sbin/clamd\n"));
    EXPECT_EQ(found.Running, running);
    EXPECT_EQ(found.Daemons.Running, running);
    EXPECT_EQ(found.Daemons.PathBin, "/usr/sbin/clamd");
  }
}

TEST(ClamavSteps, ConfigurationPathsByDistribution) {
  struct Case {
    const char* distro;
    const char* clamd;
    const char* freshclam;
  };
  // Only Ubuntu gets the /etc/clamav layout; Debian gets the RHEL one.
  const std::vector<Case> cases = {
      {"ubuntu", "/etc/clamav/clamd.conf", "/etc/clamav/freshclam.conf"},
      {"debian", "/etc/clamd.d/scan.conf", "/etc/freshclam.conf"},
      {"centos", "/etc/clamd.d/scan.conf", "/etc/freshclam.conf"},
      {"", "/etc/clamd.d/scan.conf", "/etc/freshclam.conf"},
      {"Ubuntu", "/etc/clamd.d/scan.conf", "/etc/freshclam.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distro);
    Clamav record;
    // The name is compared case-sensitively, so "Ubuntu" and an empty name both fall through to
    // the default layout.
    sysinfo::clamav::SetConfigPaths(record, c.distro);
    EXPECT_EQ(record.ClamdConfig, c.clamd);
    EXPECT_EQ(record.FreshclamConfig, c.freshclam);
  }
}

// Callers can tell a lookup that failed (nullopt, whatever it printed) from one that succeeded
// without output (empty string). Surrounding whitespace is trimmed from a path.
TEST(ClamavSteps, WhichPathOnlyOnSuccess) {
  EXPECT_EQ(sysinfo::clamav::WhichPath(Ran(0, " /usr/bin/clamscan\n")), "/usr/bin/clamscan");
  EXPECT_EQ(sysinfo::clamav::WhichPath(Ran(0, "")), "");
  EXPECT_EQ(sysinfo::clamav::WhichPath(Ran(1, "/usr/bin/clamscan\n")), std::nullopt);
}

class ClamavHost : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    // The fixed order puts /usr/sbin and /usr/bin ahead of /sbin and /bin, so where the latter are
    // links to the former the lookups still print the /usr paths the tests expect.
    setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  }
  // A directory that is the whole PATH, holding links to the named programs only.
  std::string OnlyOnPath(const std::vector<std::pair<std::string, std::string>>& programs) {
    // Callers must link "which" too, since the lookups themselves are found through this PATH.
    // Call this before New, and once per test for a given name: create_symlink throws if the link
    // already exists.
    std::string dir = sandbox::ScratchDir() + "/path";
    std::filesystem::create_directories(dir);
    for (const auto& [name, target] : programs) std::filesystem::create_symlink(target, dir + "/" + name);
    setenv("PATH", dir.c_str(), 1);
    return dir;
  }
};

TEST_F(ClamavHost, RealDebianInstallation) {
  auto pkgs = sysinfo::packages::New("debian");
  auto installed = pkgs->Get("clamav");
  // The expected version and package string below come from this query, not from constants, so the
  // test survives package updates but cannot go on without the package.
  ASSERT_TRUE(installed.found) << "scripts/install-deps installs clamav";
  auto c = sysinfo::clamav::New("debian", *pkgs);
  EXPECT_TRUE(c->IsInstalled());
  EXPECT_EQ(c->PathBin, "/usr/bin/");
  EXPECT_EQ(c->PathBinUpdate, "/usr/bin/freshclam");
  EXPECT_EQ(c->PathBinScan, "/usr/bin/clamscan");
  EXPECT_EQ(c->Version, installed.Version);
  ASSERT_TRUE(c->RPM.contains("clamav"));
  EXPECT_EQ(c->RPM.at("clamav").RPM, installed.Pkg);
  EXPECT_EQ(c->ClamdConfig, "/etc/clamd.d/scan.conf");
  EXPECT_EQ(c->FreshclamConfig, "/etc/freshclam.conf");
  // No daemon runs inside the sandbox.
  EXPECT_FALSE(c->IsRunning());
  EXPECT_FALSE(c->Daemons.Running);
  EXPECT_EQ(c->Daemons.PathBin, "/usr/sbin/clamd");
  // What the inventory does not fill.
  EXPECT_EQ(c->PathRoot, "");
  EXPECT_FALSE(c->ConfigOk);
  EXPECT_FALSE(c->ScanRunning);

  // Same host and same packages, only the distribution name differs: the configuration paths
  // follow the name passed in, not the files present.
  auto ubuntu = sysinfo::clamav::New("ubuntu", *pkgs);
  EXPECT_EQ(ubuntu->ClamdConfig, "/etc/clamav/clamd.conf");
  EXPECT_EQ(ubuntu->FreshclamConfig, "/etc/clamav/freshclam.conf");
}

TEST_F(ClamavHost, RunningDaemonIsFoundAndLostAgain) {
  FakePackages pkgs({{"clamav", "1.4.6", "clamav-1.4.6"}});
  // The played daemon lives only as long as this lambda's scope, while the record built during its
  // life is returned and outlives it.
  auto c = [&] {
    sandbox::NamedProcess clamd("clamd");
    EXPECT_TRUE(clamd.started());
    auto record = sysinfo::clamav::New("debian", pkgs);
    EXPECT_TRUE(record->IsRunning());
    EXPECT_TRUE(record->Daemons.Running);
    EXPECT_EQ(record->Daemons.PathBin, "/usr/sbin/clamd");
    return record;
  }();
  // The flags stay as built until the probe runs again.
  EXPECT_TRUE(c->IsRunning());
  // The return value says that the probe got an answer, not that the daemon runs; here it is true
  // while the flag drops to false.
  EXPECT_TRUE(c->SetRunning());
  EXPECT_FALSE(c->IsRunning());
  EXPECT_EQ(c->Daemons.PathBin, "/usr/sbin/clamd");
}

TEST_F(ClamavHost, FailingProcessSearchLeavesTheDaemonUnknown) {
  // A process named clamd does exist here, so the false flags below come from the failing search
  // and not from an absent daemon.
  sandbox::NamedProcess clamd("clamd");
  std::string log = sandbox::ScratchDir() + "/pgrep.args";
  sandbox::InstallStandInOnPath("pgrep", "#!/bin/sh\necho \"$@\" >> " + log + "\nexit 2\n");
  auto c = sysinfo::clamav::New("debian", FakePackages({{"clamav", "1", "clamav-1"}}));
  // One logged line shows that New searches once, by exact name. This has to be read before
  // SetRunning below, which searches again and would append to the log.
  EXPECT_EQ(sandbox::ReadFile(log), "-x clamd\n");
  EXPECT_TRUE(c->IsInstalled());
  EXPECT_FALSE(c->IsRunning());
  EXPECT_FALSE(c->Daemons.Running);
  // With the state unknown the daemon entry is not filled at all, so even the program's path stays
  // empty.
  EXPECT_EQ(c->Daemons.PathBin, "");
  EXPECT_FALSE(c->SetRunning());
}

TEST_F(ClamavHost, WithoutProcessSearchTheDaemonCountsAsStopped) {
  sandbox::NamedProcess clamd("clamd");
  // pgrep is left out on purpose. A search that cannot run counts as exit 0 without output, which
  // DaemonState reads as stopped, not unknown; that is why the daemon's path is still filled
  // below, unlike with a failing pgrep.
  std::string dir = OnlyOnPath({{"which", "/usr/bin/which"}, {"clamd", "/usr/sbin/clamd"},
                                {"freshclam", "/usr/bin/freshclam"}});
  auto c = sysinfo::clamav::New("debian", FakePackages({}));
  EXPECT_TRUE(c->IsInstalled());
  EXPECT_EQ(c->PathBin, dir + "/");
  EXPECT_FALSE(c->IsRunning());
  EXPECT_FALSE(c->Daemons.Running);
  EXPECT_EQ(c->Daemons.PathBin, dir + "/clamd");
  EXPECT_EQ(c->PathBinScan, "");
}

TEST_F(ClamavHost, ScannerFallsBackToTheDaemonClient) {
  // clamscan is absent and clamdscan present, so the scanner path can only come from the second
  // choice.
  std::string dir = OnlyOnPath({{"which", "/usr/bin/which"}, {"clamdscan", "/usr/bin/clamdscan"}});
  auto c = sysinfo::clamav::New("debian", FakePackages({{"clamav", "1", "clamav-1"}}));
  EXPECT_EQ(c->PathBinScan, dir + "/clamdscan");
  // Without the updater ClamAV is not installed and its package is not read.
  EXPECT_FALSE(c->IsInstalled());
  EXPECT_EQ(c->PathBin, "");
  EXPECT_EQ(c->PathBinUpdate, "");
  EXPECT_EQ(c->Version, "");
  EXPECT_TRUE(c->RPM.empty());
  // The daemon program is not on PATH: its lookup fails and the daemon entry stays empty.
  EXPECT_FALSE(c->IsRunning());
  EXPECT_EQ(c->Daemons.PathBin, "");
}

}  // namespace
