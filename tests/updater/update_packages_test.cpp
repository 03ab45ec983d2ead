// Package components upgraded through the host's package manager: the real apt-get and dpkg on a
// file-based repository the test builds, and a recording yum on a played Red Hat host.
#include <filesystem>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/hids_kit.h"
#include "support/sandbox.h"
#include "support/stand_in.h"
#include "sysinfo/sysinfo.h"
#include "updater/recording_logger.h"
#include "updater/update.h"

namespace zib {
namespace {

using ::testing::StartsWith;

// Fixture for the package tests. SetUp prepares the host state and an interaction that logs into
// the logger field, Core supplies the component to upgrade, and the tests then choose the package
// manager themselves through si.Packages.
class PackageUpgrade : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    // The sysinfo instance is shared by the whole process, so it is reset before the tests replace
    // its Packages and HX parts.
    sysinfo::ResetForTests();
    context = protocol::NewInteractionInternal(false, logger, nullptr);
  }

  // Builds a component whose local version is 1.0. The remote version is what a successful update
  // is expected to report as NewVersion, while the package names are what the package manager is
  // asked to upgrade.
  Component Core(std::vector<std::string> packages, const std::string& remote) {
    return newComponent(*context, "quv", "QUV", "Core packages", "rpm", false, "1.0", remote,
                        std::move(packages), "", "", false);
  }

  std::shared_ptr<testing::RecordingLogger> logger = std::make_shared<testing::RecordingLogger>();
  std::unique_ptr<protocol::Interaction> context;
};

// "quv" 1.0 installed with its conffile edited by the admin, 2.0 (a new conffile) offered by a
// local repository that is the host's only source.
void LayAptRepository() {
  const std::string work = sandbox::ScratchDir() + "/debs";
  std::filesystem::create_directories("/srv/repo");
  // Both trees ship the same conffile with different content, shipped=1.0 and shipped=2.0. As the
  // shipped file changes between versions and the installed one is edited below, dpkg meets a real
  // conflict during the upgrade.
  for (const char* version : {"1.0", "2.0"}) {
    std::string root = fmt::format("{}/quv-{}", work, version);
    sandbox::LayTree(root, {{"DEBIAN/control", fmt::format("Package: quv\nVersion: {}\nArchitecture: all\n"
                                                           "Maintainer: Test <test@example.invalid>\n"
                                                           "Description: test package\n",
                                                           version)},
                            {"DEBIAN/conffiles", "/etc/quv/quv.conf\n"},
                            {"etc/quv/quv.conf", fmt::format("shipped={}\n", version)}});
    std::string out;
    // ASSERT macros return from the enclosing function without a value, so this helper has to
    // return void. The --root-owner-group option records root as the owner, whoever runs the
    // build.
    ASSERT_EQ(sandbox::Run({"dpkg-deb", "--build", "--root-owner-group", root,
                            fmt::format("/srv/repo/quv_{}_all.deb", version)},
                           &out),
              0)
        << out;
  }
  std::string out;
  // Version 1.0 has to be installed before the conffile is overwritten: dpkg recognises an edit by
  // comparing the file with the checksum it recorded for the shipped one.
  ASSERT_EQ(sandbox::Run({"dpkg", "-i", "/srv/repo/quv_1.0_all.deb"}, &out), 0) << out;
  sandbox::WriteFile("/etc/quv/quv.conf", "edited=by admin\n");
  // Scanning from inside the repository keeps the paths in Packages relative to it, which fits the
  // flat ./ source written below.
  ASSERT_EQ(sandbox::Run({"sh", "-c", "cd /srv/repo && dpkg-scanpackages . /dev/null > Packages"}, &out), 0)
      << out;
  // With the extra source lists gone, apt-get update reads just the one local line. Its trusted
  // option makes apt accept a repository that carries no signature.
  std::filesystem::remove_all("/etc/apt/sources.list.d");
  std::filesystem::create_directories("/etc/apt/sources.list.d");
  sandbox::WriteFile("/etc/apt/sources.list", "deb [trusted=yes] file:/srv/repo ./\n");
  ASSERT_EQ(sandbox::Run({"apt-get", "update"}, &out), 0) << out;
}

// Returns the bare version, since the format has no line end, so callers can compare it directly.
// The exit status is not looked at.
std::string Installed(const std::string& name) {
  std::string out;
  sandbox::Run({"dpkg-query", "-W", "-f=${Version}", name}, &out);
  return out;
}

TEST_F(PackageUpgrade, AptUpgradeKeepsTheEditedConffile) {
  LayAptRepository();
  auto& si = sysinfo::Instance();
  si.Packages = sysinfo::packages::New("debian");
  // These two checks guard the premise of the test: with another package manager or path, the
  // update below would run a different command.
  ASSERT_TRUE(si.Packages->DPKG);
  ASSERT_EQ(si.Packages->PathBin, "/usr/bin/apt-get");

  auto r = updateDPKG(*context, "beta", Core({"quv"}, "2.0"));
  ASSERT_FALSE(r.Error) << r.Error->text();
  EXPECT_TRUE(r.Updated);
  EXPECT_EQ(r.NewVersion, "2.0");
  EXPECT_EQ(Installed("quv"), "2.0");
  // The admin's edit stays; the shipped file lies beside it.
  EXPECT_EQ(sandbox::ReadFile("/etc/quv/quv.conf"), "edited=by admin\n");
  // dpkg gives the .dpkg-dist suffix to a new shipped conffile when it keeps the local one, so
  // this file shows that the conflict did arise and was settled for the admin.
  EXPECT_EQ(sandbox::ReadFile("/etc/quv/quv.conf.dpkg-dist"), "shipped=2.0\n");
  // Nothing is logged before or after the run.
  EXPECT_TRUE(logger->lines.empty()) << ::testing::PrintToString(logger->lines);
}

// One repository serves both rows because a failed run must leave version 1.0 installed.
TEST_F(PackageUpgrade, AptFailures) {
  LayAptRepository();
  auto& si = sysinfo::Instance();
  si.Packages = sysinfo::packages::New("debian");
  struct Case {
    const char* name;
    std::vector<std::string> packages;
    std::string path_bin;
    std::string error;  // prefix
  } cases[] = {
      {"unknown package", {"quv", "no-such-package"}, "/usr/bin/apt-get",
       "(100) E: Unable to locate package no-such-package"},
      {"apt-get cannot be started", {"quv"}, "/usr/local/sbin/no-apt-get",
       "(0) exec: \"/usr/local/sbin/no-apt-get\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row uses the real program, the second a path where none exists. The bracketed
    // number in the error is apt-get's exit status, 100, in the first case and 0 in the second,
    // where no process ran.
    si.Packages->PathBin = c.path_bin;
    auto r = updateDPKG(*context, "", Core(c.packages, "2.0"));
    EXPECT_FALSE(r.Updated);
    EXPECT_EQ(r.NewVersion, "");
    ASSERT_TRUE(r.Error);
    EXPECT_THAT(r.Error->text(), StartsWith(c.error));
    // In the first row quv could be upgraded by itself, but the unknown name beside it fails the
    // whole run, so quv stays at 1.0 too.
    EXPECT_EQ(Installed("quv"), "1.0");
  }
}

// yum's words for each channel and host kind, the repositories disabled by the files present, the
// log lines, and the result of its exit.
TEST_F(PackageUpgrade, YumCommandAndResult) {
  // kFull sets HX Installed, kRulesOnly sets InstalledZIB, and kNeither leaves both false.
  enum Host { kFull, kRulesOnly, kNeither };
  struct Case {
    const char* name;
    Host host;
    std::string channel;
    // File names to lay in /etc/yum.repos.d. With xog.repo present, a rules-only host disables the
    // four xog repositories, whereas the full product without a channel expects no --disablerepo
    // at all.
    std::vector<std::string> repo_files;
    sandbox::StandInAnswer answer;
    std::vector<std::string> words;  // after "/usr/bin/yum -y --disableexcludes=all"
    std::string channel_log;         // empty: no "updateRPM:channel:" line
    std::string error;               // empty: updated
  } cases[] = {
      {"full product, beta", kFull, "beta", {}, {}, {"--enablerepo=xog-6.0-testing", "upgrade", "quv", "clamav"},
       "--enablerepo=xog-6.0-testing", ""},
      {"full product, testing, morvane.repo", kFull, "testing", {"morvane.repo", "xog.repo"}, {},
       {"--disablerepo=morvane", "--enablerepo=xog-6.0-testing", "upgrade", "quv", "clamav"},
       "--enablerepo=xog-6.0-testing", ""},
      {"full product, no channel", kFull, "", {"xog.repo"}, {}, {"upgrade", "quv", "clamav"}, "", ""},
      {"full product, own channel", kFull, "xog-6.0-testing", {}, {},
       {"--enablerepo=xog-6.0-testing", "upgrade", "quv", "clamav"}, "--enablerepo=xog-6.0-testing", ""},
      {"rules only, beta", kRulesOnly, "beta", {"xog.repo"}, {},
       {"--disablerepo=xog-4.0,xog-4.0-testing,xog-6.0,xog-6.0-testing", "--enablerepo=vorlex-common-testing",
        "upgrade", "quv", "clamav"},
       "--enablerepo=vorlex-common-testing", ""},
      {"rules only, own channel, both repos", kRulesOnly, "mine", {"morvane.repo", "xog.repo"}, {},
       {"--disablerepo=morvane,xog-4.0,xog-4.0-testing,xog-6.0,xog-6.0-testing", "--enablerepo=vorlex-common",
        "upgrade", "quv", "clamav"},
       "--enablerepo=vorlex-common", ""},
      {"neither, own channel", kNeither, "mine", {}, {}, {"--enablerepo=mine", "upgrade", "quv", "clamav"},
       "--enablerepo=mine", ""},
      {"yum fails", kFull, "", {}, {.stderr_text = "Error: nothing provides libfoo\n", .exit = 1},
       {"upgrade", "quv", "clamav"}, "", "(1) Error: nothing provides libfoo\n"},
      {"yum fails silently", kFull, "", {}, {.exit = 3}, {"upgrade", "quv", "clamav"}, "", "(3) <nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Prepares the host again for this row. The logger is not replaced by SetUp, hence the
    // clearing at the end of the loop.
    SetUp();
    auto yum = sandbox::PlayRedHat("8");
    for (const auto& f : c.repo_files) sandbox::WriteFile("/etc/yum.repos.d/" + f, "[x]\n");
    yum->Answer(c.answer);
    auto& si = sysinfo::Instance();
    si.Packages = sysinfo::packages::New("redhat");
    ASSERT_TRUE(si.Packages->RPM);
    ASSERT_EQ(si.Packages->PathBin, "/usr/bin/yum");
    si.HX = std::make_shared<sysinfo::hx::HX>();
    si.HX->Installed = c.host == kFull;
    si.HX->InstalledZIB = c.host == kRulesOnly;

    // The same channel name is treated differently by host: "mine" becomes --enablerepo=mine where
    // neither flag is set, but --enablerepo=vorlex-common on a rules-only host.
    auto r = updateRPM(*context, c.channel, Core({"quv", "clamav"}, "6.1.4-1"));
    std::vector<std::string> argv = {"/usr/bin/yum", "-y", "--disableexcludes=all"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    auto calls = yum->Calls();
    // Asserted, not expected, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, argv);

    std::vector<std::string> log;
    // The channel line comes before the params line; a row without a channel logs just the latter.
    if (!c.channel_log.empty()) log.push_back("updateRPM:channel:" + c.channel_log);
    std::string joined;
    for (const auto& w : argv) joined += (joined.empty() ? "" : " ") + w;
    log.push_back("updateRPM:params:" + joined);
    EXPECT_EQ(logger->lines, log);

    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the check fails, so Error is dereferenced
      // only when it is set.
      EXPECT_FALSE(r.Error) << r.Error->text();
      EXPECT_TRUE(r.Updated);
      EXPECT_EQ(r.NewVersion, "6.1.4-1");
    } else {
      ASSERT_TRUE(r.Error);
      // The text is the exit status in brackets and then yum's error output. With exit 3 and no
      // output it reads (3) <nil>.
      EXPECT_EQ(r.Error->text(), c.error);
      EXPECT_FALSE(r.Updated);
      EXPECT_EQ(r.NewVersion, "");
    }
    logger->lines.clear();
  }
}

// A yum that does not start gives status 0 in the error, as apt-get does, and leaves no recorded
// call. That tells it apart from a yum that ran and failed.
TEST_F(PackageUpgrade, YumThatCannotBeStarted) {
  auto yum = sandbox::PlayRedHat("9");
  auto& si = sysinfo::Instance();
  si.Packages = sysinfo::packages::New("redhat");
  ASSERT_EQ(si.Packages->PathBin, "/usr/bin/yum");
  yum->CannotStart();
  auto r = updateRPM(*context, "", Core({"quv"}, "6.1.4-1"));
  ASSERT_TRUE(r.Error);
  EXPECT_THAT(r.Error->text(), StartsWith("(0) exec: \"/usr/bin/yum\": "));
  EXPECT_FALSE(r.Updated);
  EXPECT_TRUE(yum->Calls().empty());
}

}  // namespace
}  // namespace zib
