// The real zib binary on the demo host, inside the sandbox, with the update-server stand-in
// answering the version list.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/stand_in.h"
#include "support/update_server.h"

namespace {

constexpr const char* kLog = "/var/quv/log/zib.log";
constexpr const char* kTitle = "\n\x1b[1;36mMorvane Updater\x1b[0m\n\nAnalyzing system ... done.\n\n";
// The name fills 26 columns and the installed version 16. A component without an installed version
// keeps its row with that column blank and still shows the version on offer.
constexpr const char* kComponents =
    "\n\x1b[1;34mComponents\x1b[0m\n\n"
    "Core packages             6.1.2-3         update available: 6.1.4-1\n"
    "QUV Web                                   update available: 6.1.4-1\n"
    "Kestavon Nginx WAF Rules  6.1.40          update available: 6.1.42\n"
    "Kestavon HIDS Rules       6.1.31          current\n"
    "Kestavon ClamAV Rules     20261220        update available: 20261226\n"
    "Kestavon Geomap Rules     20261101        current\n"
    "Vulnerability Scanner                     update available: 1.4.0-1\n"
    "Vulnerability Feed        20261224        update available: 20261226\n";

struct Ran {
  int status = 0;
  std::string out;
  std::vector<std::string> log;  // without the date and time in front
};

using sandbox::Stat;
using sandbox::StatOf;

class Zib : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    std::string out;
    // The script lays the demo host before the server starts. Start returns an error text, so an
    // empty string means success.
    ASSERT_EQ(sandbox::Run({"bash", sandbox::SourceDir() + "/tests/support/demo-host/lay"}, &out), 0) << out;
    ASSERT_EQ(server.Start(sandbox::SourceDir() + "/tests/support/demo-host/update-server"), "");
  }

  // Reads the log from its beginning, not just this run's part. Tests that index lines or count
  // them after an earlier run must remove the file first.
  Ran Run(std::vector<std::string> args) {
    args.insert(args.begin(), sandbox::BuildDir() + "/zib");
    Ran r;
    r.status = sandbox::Run(args, &r.out);
    std::ifstream in(kLog);
    // The date, the time and the space after them take 20 characters. Shorter lines are kept
    // whole, because substr(20) would throw on them.
    for (std::string line; std::getline(in, line);) r.log.push_back(line.size() > 20 ? line.substr(20) : line);
    return r;
  }

  // The log lines every run that gets past the analysis writes first.
  static void ExpectAnalysis(const Ran& r) {
    ASSERT_GE(r.log.size(), 3u);
    EXPECT_EQ(r.log[0], std::string(40, '-'));
    EXPECT_EQ(r.log[1], "system analysis:start");
    EXPECT_TRUE(r.log[2].starts_with("system analysis:done:")) << r.log[2];
  }

  // Rewrites the two credential lines. The apt templates go too: with other credentials the
  // filled source lists would change, and the package index refresh would wait for DNS.
  void SetCredentials(const std::string& user, const std::string& password) {
    std::istringstream in(sandbox::ReadFile("/var/quv/etc/config"));
    std::string config;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("USERNAME=")) line = fmt::format("USERNAME=\"{}\"", user);
      if (line.starts_with("PASSWORD=")) line = fmt::format("PASSWORD=\"{}\"", password);
      config += line + "\n";
    }
    sandbox::WriteFile("/var/quv/etc/config", config, 0640);
    std::filesystem::remove("/var/quv/data/templates/template.quv.list");
    std::filesystem::remove("/var/quv/data/templates/template.quv-testing.list");
  }

  // Each test gets a fresh fixture and so a fresh server, whose request list holds that test's
  // runs alone.
  sandbox::UpdateServer server;
};

TEST_F(Zib, Commands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::vector<std::string> log_tail;  // after the three analysis lines
  } cases[] = {
      {{"-h"}, 0, std::string(kTitle) + "help\n", {"act:help channel: items:[] fixmode:false loglevel:0"}},
      {{"-list"}, 0, std::string(kTitle) + kComponents,
       {"act:list channel: items:[] fixmode:false loglevel:0", "done"}},
      {{"-ck", "ossec", "-q"}, 0, "", {"act:list channel: items:[] fixmode:false loglevel:0", "done"}},
      {{}, 0, kTitle, {"act: channel: items:[] fixmode:false loglevel:0", "done"}},
      {{"-nonsense", "x"}, 0, kTitle, {"act: channel: items:[] fixmode:false loglevel:0", "done"}},
      // The update command's runs: tests/e2e/zib_update_test.cpp.
  };
  for (const auto& c : cases) {
    // The checks below index from the first log line, so the previous case's lines must not be
    // there.
    ASSERT_EQ(sandbox::Run({"rm", "-f", kLog}), 0);
    Ran r = Run(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    ExpectAnalysis(r);
    // The lower bound keeps the range valid when a run logged fewer than three lines, since the
    // failed check in ExpectAnalysis does not stop this loop.
    std::vector<std::string> tail(r.log.begin() + std::min<std::size_t>(3, r.log.size()), r.log.end());
    EXPECT_EQ(tail, c.log_tail) << name;
  }
  // The version list was asked for by every run.
  EXPECT_EQ(server.Requests().size(), std::size(cases));
  EXPECT_EQ(server.Requests().at(0).path, "/channels/rules/VERSION6");
}

TEST_F(Zib, Info) {
  Ran r = Run({"-info"});
  EXPECT_EQ(r.status, 0);
  std::string head = std::string(kTitle) + "\n\x1b[1;36mSystem Information\x1b[0m\n\n\n\x1b[1;34mNginx\x1b[0m\n\n";
  // Must be fatal: with output shorter than the heading, the substr below would throw.
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  EXPECT_TRUE(r.out.substr(head.size()).starts_with("    Installed      : true\n")) << r.out;
  EXPECT_EQ(r.log.back(), "done");
}

TEST_F(Zib, ListOfChosenItemsOnTheTestingChannel) {
  Ran r = Run({"-list", "-u", "quv", "hids", "bogus", "-channel", "testing"});
  // -list comes before -u, so the last command key wins: update.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Applying Updates"), std::string::npos) << r.out;
  // With -list last the command is list, but the items given to -u still choose the rows: two
  // known names give two rows and "bogus" is dropped without an error. The channel shows in the
  // core version, 6.2.0-1 here against 6.1.4-1 by default.
  r = Run({"-u", "quv", "hids", "bogus", "-channel", "testing", "-list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kTitle) +
                       "\n\x1b[1;34mComponents\x1b[0m\n\n"
                       "Core packages             6.1.2-3         update available: 6.2.0-1\n"
                       // The vendor lists no testing version of the HIDS rules: "0" is never newer.
                       "Kestavon HIDS Rules       6.1.31          current\n");
}

TEST_F(Zib, MissingCredentials) {
  // Each pair leaves one credential at its unconfigured value and fills the other with "x", so
  // either one alone must be enough to refuse.
  for (auto [user, password] : {std::pair{"USERNAME", "x"}, std::pair{"x", "PASSWORD"}}) {
    SetCredentials(user, password);
    ASSERT_EQ(sandbox::Run({"rm", "-f", kLog}), 0);
    Ran r = Run({"-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kTitle) + "missing or not configured credentials, exiting\n");
    ExpectAnalysis(r);
    // Three lines means the run stopped after the analysis: no act line was logged, even for help.
    EXPECT_EQ(r.log.size(), 3u);
  }
  // Empty credentials pass the check.
  SetCredentials("", "");
  EXPECT_EQ(Run({"-h"}).status, 0);
}

TEST_F(Zib, Configure) {
  SetCredentials("USERNAME", "PASSWORD");  // configure skips the credentials check
  // The exit status of 3 is unlike zib's own 0 and 1, so finding it in the result shows that zib
  // passes the installer's status on.
  sandbox::RecordingStandIn setup("/var/quv/bin/zib_setup", {.stdout_text = "asked\n", .exit = 3});
  Ran r = Run({"-configure"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, std::string(kTitle) + "Running setup ...\n\nasked\n");
  ASSERT_EQ(setup.Calls().size(), 1u);
  EXPECT_EQ(setup.Calls()[0].argv, (std::vector<std::string>{"/var/quv/bin/zib_setup"}));
  // The act line is the last one: configure hands over and logs no "done" afterwards.
  EXPECT_EQ(r.log.back(), "act:configure channel: items:[] fixmode:false loglevel:0");

  // The installer reads zib's own standard input.
  std::string out;
  // A pipeline's status is that of its last command, here zib, so the 3 still comes from the
  // installer.
  EXPECT_EQ(sandbox::Run({"sh", "-c", "printf 'yes\\n' | " + sandbox::BuildDir() + "/zib -configure"}, &out), 3);
  ASSERT_EQ(setup.Calls().size(), 2u);
  EXPECT_EQ(setup.Calls()[1].stdin_text, "yes\n");

  setup.Answer({.signal = SIGTERM});
  // A process killed by a signal has no exit code to pass on; zib reports 255 for it.
  EXPECT_EQ(Run({"-configure"}).status, 255);

  setup.CannotStart();
  ASSERT_EQ(sandbox::Run({"rm", "-f", kLog}), 0);
  r = Run({"-configure"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kTitle) +
                       "Running setup ...\n\nfailed to start /var/quv/bin/zib_setup: permission denied\n");
  EXPECT_EQ(r.log.back(), "error:configure:permission denied");
}

TEST_F(Zib, LogFileMustBeItsOwn) {
  sandbox::LayTree("", {{"/var/quv/log/", ""}});
  // The id is looked up on the host by name. stoi stops at the newline that id prints.
  uid_t v = static_cast<uid_t>(std::stoi([] {
    std::string out;
    sandbox::Run({"id", "-u", "vorlex"}, &out);
    return out;
  }()));
  ASSERT_EQ(::chown("/var/quv/log", v, 0), 0);
  sandbox::WriteFile("/var/tmp/target", "root's\n", 0600);
  // A link planted by the directory's owner.
  ASSERT_EQ(::symlink("/var/tmp/target", kLog), 0);
  // Gives the link itself, not its target, to the directory's owner, as if that user had made it.
  ASSERT_EQ(::lchown(kLog, v, v), 0);
  Ran r = Run({"-h"});
  EXPECT_EQ(r.status, 1);
  // The title is missing too, so the log is opened before anything is printed.
  EXPECT_EQ(r.out, "failed to open log file");
  EXPECT_EQ(sandbox::ReadFile("/var/tmp/target"), "root's\n");
  // A hard link to another file.
  ASSERT_EQ(::unlink(kLog), 0);
  // A hard link is the same inode as the target: a regular file owned by root, with nothing to
  // follow. Its link count of two is what sets it apart from a log of zib's own.
  ASSERT_EQ(::link("/var/tmp/target", kLog), 0);
  r = Run({"-h"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "failed to open log file");
  EXPECT_EQ(sandbox::ReadFile("/var/tmp/target"), "root's\n");
}

TEST_F(Zib, AccessListsGoToRootAndTheWebGroup) {
  // Starts with the widest mode to show that an existing list is tightened while its content is
  // kept. Asking for help is enough to trigger this.
  sandbox::WriteFile("/var/quv/etc/denylist", "192.0.2.7\n", 0666);
  ASSERT_EQ(Run({"-h"}).status, 0);
  EXPECT_EQ(StatOf("/var/quv/etc/accesslist"), (Stat{0640, 0, 33}));
  EXPECT_EQ(StatOf("/var/quv/etc/denylist"), (Stat{0640, 0, 33}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/denylist"), "192.0.2.7\n");
  EXPECT_EQ(StatOf("/var/quv/data/audit"), (Stat{0755, 33, 33}));
}

TEST_F(Zib, PlantedLinksAtTheListsAndTheAuditDirectories) {
  uid_t www = 33;
  // Owning both directories is what lets the web user put links in them under the names zib
  // expects.
  ASSERT_EQ(::chown("/var/quv/etc", www, www), 0);
  ASSERT_EQ(::chown("/var/quv/data", www, www), 0);
  sandbox::WriteFile("/var/tmp/secret", "s\n", 0600);
  ASSERT_EQ(::symlink("/var/tmp/secret", "/var/quv/etc/accesslist"), 0);
  ASSERT_EQ(::lchown("/var/quv/etc/accesslist", www, www), 0);
  ASSERT_EQ(::symlink("/etc", "/var/quv/data/suspicious"), 0);
  ASSERT_EQ(::lchown("/var/quv/data/suspicious", www, www), 0);
  // Taken before the run, because the test does not fix the mode or owner of /etc; it only
  // requires that they stay the same.
  Stat etc = StatOf("/etc");
  // The links do not make the run fail: it leaves their targets alone and still returns 0.
  ASSERT_EQ(Run({"-h"}).status, 0);
  EXPECT_EQ(StatOf("/var/tmp/secret"), (Stat{0600, 0, 0}));
  EXPECT_EQ(StatOf("/etc"), etc);
  // The ordinary list beside the planted one still gets its mode and group, so one bad entry does
  // not stop the rest.
  EXPECT_EQ(StatOf("/var/quv/etc/denylist"), (Stat{0640, 0, 33}));
}

TEST_F(Zib, PlantedLinkAtTheSettingsFile) {
  uid_t v = 0;
  {
    std::string out;
    sandbox::Run({"id", "-u", "vorlex"}, &out);
    v = static_cast<uid_t>(std::stoi(out));
  }
  // The product user owns the settings directory and points the settings file at root's file.
  // The file lacks a setting, so the process-wide store's repair would rewrite it.
  std::string config = sandbox::ReadFile("/var/quv/etc/config");
  // Removes the whole line with its newline; the +1 is for that newline. For AIR_GAPPED="no" the
  // newline is 15 characters after the start, so 16 are erased.
  config.erase(config.find("AIR_GAPPED"), config.find('\n', config.find("AIR_GAPPED")) - config.find("AIR_GAPPED") + 1);
  sandbox::WriteFile("/var/tmp/root-config", config, 0600);
  ASSERT_EQ(::unlink("/var/quv/etc/config"), 0);
  ASSERT_EQ(::chown("/var/quv/etc", v, v), 0);
  ASSERT_EQ(::symlink("/var/tmp/root-config", "/var/quv/etc/config"), 0);
  ASSERT_EQ(::lchown("/var/quv/etc/config", v, v), 0);
  // The status is not checked. What matters is that root's file, reached through the link, keeps
  // its content byte for byte.
  Run({"-h"});
  EXPECT_EQ(sandbox::ReadFile("/var/tmp/root-config"), config);
}

}  // namespace
