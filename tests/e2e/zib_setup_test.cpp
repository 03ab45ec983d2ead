// The real zib_setup on the demo host, inside the sandbox: answers files, the lock, the root
// check, the missing terminal and the hand-over to the updater (a stand-in zib).
#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "setup/installer_host.h"
#include "support/sandbox.h"
#include "support/stand_in.h"
#include "support/update_server.h"

namespace {

using installer_test::kConfig;

// Tests look for this path after successful and failed runs alike, since a leftover lock would
// make the next run refuse. RefusalsBeforeTheLock creates it by hand to play the other instance.
constexpr const char* kLock = "/var/quv/data/.setup.lock";
constexpr const char* kCalls = "/var/quv/zib-calls";
constexpr const char* kStart =
    "Performing component initializations, please wait...\nComponent initializations complete\n";
constexpr const char* kDone = "\nPreparing to run updates...\nzib stand-in -uf\n\nZIB setup complete. Exiting...\n\n";

// Records its arguments, its signal mask and ignored set, and its standard input.
constexpr const char* kZibStandIn = R"(#!/bin/sh
# Builtins only until the status is read: the shell blocks every signal while it waits for a child.
echo "argv:$*" >>/var/quv/zib-calls
while IFS= read -r line; do
  case $line in SigBlk*|SigIgn*) echo "$line" >>/var/quv/zib-calls ;; esac
done </proc/$$/status
echo "zib stand-in $*"
{ printf 'stdin:'; cat; echo; } >>/var/quv/zib-calls
)";

// Reads the first SigIgn mask in a record and keeps signals 1 to 31. Signal n is bit n-1, so an
// ignored SIGPIPE (13) shows as 0x1000. A record without the line gives all ones, which makes the
// SIGPIPE check fail instead of passing on missing data.
unsigned long IgnoredClassic(const std::string& calls) {
  const auto at = calls.find("SigIgn:\t");
  if (at == std::string::npos) return ~0ul;
  // "SigIgn:" and its tab take 8 characters, and the mask after them is 16 hexadecimal digits.
  return std::stoul(calls.substr(at + 8, 16), nullptr, 16) & 0x7ffffffful;
}

struct Ran {
  int status = 0;
  std::string out;
};

class ZibSetup : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    installer_test::LayInstallerHost();
    sandbox::InstallStandIn("/var/quv/bin/zib", kZibStandIn);
  }

  // The working directory is a parameter because the installer picks its answers file by it. With
  // exec the installer takes the shell's place, so the status is its own.
  static Ran Run(const std::string& dir, const std::string& prefix = "") {
    Ran r;
    r.status = sandbox::Run({"sh", "-c", "cd " + dir + " && exec " + prefix + sandbox::BuildDir() + "/zib_setup"},
                            &r.out);
    return r;
  }

  static std::string Config() { return sandbox::ReadFile(kConfig); }
  // Matches a whole line by requiring a newline on both sides: USERNAME="demo" is not found inside
  // a line such as X_USERNAME="demo". A match on the very first line of the text, or on a last
  // line without a newline, does not count.
  static bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
  }
};

TEST_F(ZibSetup, UnattendedFromRoot) {
  const std::string answers = "EMAIL_SUPPORT=\"help@example.org\"\nAUTOMATIC_UPDATES=\"hourly\"\n";
  sandbox::WriteFile("/root/xog.cfg", answers, 0600);
  // What the stand-in records when the test starts it: the dispositions the installer starts with.
  ASSERT_EQ(sandbox::Run({"sh", "-c", "/var/quv/bin/zib -uf </dev/null >/dev/null"}), 0);
  const std::string direct = sandbox::ReadFile(kCalls);
  std::filesystem::remove(kCalls);
  Ran r = Run("/root");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kStart) + kDone);
  const std::string config = Config();
  EXPECT_TRUE(Has(config, "EMAIL_SUPPORT=\"help@example.org\"")) << config;
  EXPECT_TRUE(Has(config, "AUTOMATIC_UPDATES=\"hourly\""));
  EXPECT_TRUE(Has(config, "CONFIGURED=\"yes\""));
  EXPECT_TRUE(Has(config, "FEED_SOURCE=\"subscription\"")) << "migrated";
  EXPECT_TRUE(Has(config, "USERNAME=\"demo\"")) << "a default of the answers file's schema is no answer";
  EXPECT_EQ(sandbox::ReadFile("/root/xog.cfg"), answers) << "the answers file is never written";
  EXPECT_FALSE(std::filesystem::exists(kLock));
  struct stat st {};
  ASSERT_EQ(::stat(kConfig, &st), 0);
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky, so an extra special bit fails too.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The updater: once, "-uf", nothing on its standard input, no signal blocked or ignored.
  const std::string calls = sandbox::ReadFile(kCalls);
  EXPECT_TRUE(calls.starts_with("argv:-uf\nSigBlk:\t0000000000000000\n")) << calls;
  EXPECT_TRUE(calls.ends_with("\nstdin:\n")) << calls;
  // The classic signals (the C library keeps its own two above them) as the installer found them.
  EXPECT_EQ(IgnoredClassic(calls), IgnoredClassic(direct)) << calls << direct;
  // Checked separately because the comparison above would also hold if both runs ignored SIGPIPE.
  EXPECT_EQ(IgnoredClassic(calls) & (1u << (SIGPIPE - 1)), 0u);

  // A second run with the same answers changes neither file.
  std::filesystem::remove(kCalls);
  r = Run("/root");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Config(), config);
  EXPECT_EQ(sandbox::ReadFile("/root/xog.cfg"), answers);
}

// Both answers files exist during both runs, so only the working directory decides between them.
// The second run also shows that an already configured host takes the new answer over the earlier
// one.
TEST_F(ZibSetup, AnswersFileChoice) {
  sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"root@example.org\"\n", 0600);
  sandbox::WriteFile("/usr/local/psa/var/modules/zib-installer/quv.cfg", "EMAIL_SUPPORT=\"plesk@example.org\"\n",
                     0600);
  // Outside /root the Plesk extension's file is used.
  Ran r = Run("/tmp");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(Config(), "EMAIL_SUPPORT=\"plesk@example.org\""));
  r = Run("/root");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(Config(), "EMAIL_SUPPORT=\"root@example.org\""));
}

TEST_F(ZibSetup, UnsafeOrInvalidAnswersFile) {
  struct Case {
    const char* name;
    // A function, not ready-made content, because each case must be laid after the overlay is
    // reset inside the loop.
    std::function<void()> lay;
    std::string reason;
  } cases[] = {
      {"writable by others", [] { sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"x@y.z\"\n", 0666); },
       "writable by others"},
      {"planted link",
       [] {
         sandbox::CreateUser("mallory");
         sandbox::WriteFile("/tmp/evil.cfg", "EMAIL_SUPPORT=\"x@y.z\"\n", 0644);
         ASSERT_EQ(sandbox::Run({"ln", "-s", "/tmp/evil.cfg", "/root/xog.cfg"}), 0);
         // lchown changes the link itself and not its target, and -1 leaves the group alone. The
         // file the link leads to stays a regular one with mode 0644, so it is the link's owner
         // that the expected reason names.
         ASSERT_EQ(::lchown("/root/xog.cfg", ::getpwnam("mallory")->pw_uid, -1), 0);
       },
       "untrusted symbolic link /root/xog.cfg: owned by uid"},
      {"a directory", [] { std::filesystem::create_directories("/root/xog.cfg"); }, "not a regular file"},
      {"over-long line", [] { sandbox::WriteFile("/root/xog.cfg", "A=\"" + std::string(70000, 'a') + "\"\n", 0600); },
       "failed to load QUV config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    installer_test::LayInstallerHost();
    sandbox::InstallStandIn("/var/quv/bin/zib", kZibStandIn);
    c.lay();
    const std::string before = Config();
    Ran r = Run("/root");
    EXPECT_EQ(r.status, 1);
    // Only the start of the message is compared, up to the case's reason, since what follows can
    // vary.
    EXPECT_NE(r.out.find("\nFailed to load /root/xog.cfg for unattended install: " + c.reason), std::string::npos)
        << r.out;
    EXPECT_FALSE(std::filesystem::exists(kLock));
    // A refused answers file must end the run before the hand-over, so the updater leaves no
    // record.
    EXPECT_FALSE(std::filesystem::exists(kCalls));
  }
}

TEST_F(ZibSetup, RefusalsBeforeTheLock) {
  // An empty file with no process behind it is enough: the refusal depends on the path existing.
  sandbox::WriteFile(kLock, "", 0644);
  Ran r = Run("/tmp");
  EXPECT_EQ(r.status, 1);
  // The initialization messages are absent, which shows that the lock is tested before that work
  // begins.
  EXPECT_EQ(r.out, "\nAnother instance of the installer is already running\n");
  EXPECT_TRUE(std::filesystem::exists(kLock)) << "the other run's lock stays";
  std::filesystem::remove(kLock);

  // Not root: a copy the user nobody can run.
  const std::string copy = "/tmp/zib_setup";
  std::filesystem::copy_file(sandbox::BuildDir() + "/zib_setup", copy);
  // Sets the mode explicitly so that the unprivileged user can execute the copy whatever mode the
  // built file has.
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  Ran n;
  // Drops the user, the group and the supplementary groups, then runs the copy in the same
  // process, so the status is the installer's.
  n.status = sandbox::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy}, &n.out);
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(n.out, "\nUser privilege not high enough. Please contact an administrator.\n");
  EXPECT_FALSE(std::filesystem::exists(kLock));
}

TEST_F(ZibSetup, TwoStartedTogether) {
  sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"help@example.org\"\n", 0600);
  // The one-second sleep keeps the first installer alive while the second starts. Without it one
  // run could finish and release the lock before the other looked, and both would succeed.
  sandbox::InstallStandIn("/var/quv/bin/zib", "#!/bin/sh\nsleep 1\necho \"zib stand-in $*\"\n");
  const std::string bin = sandbox::BuildDir() + "/zib_setup";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Each background group writes the installer's output and then its exit status as the last
    // line of its own file. A plain wait returns 0 whatever the jobs returned, so this assertion
    // covers only the shell; the files tell how the two runs went.
    ASSERT_EQ(sandbox::Run({"sh", "-c",
                            "cd /root; { " + bin + "; echo $?; } >/tmp/a 2>&1 & { " + bin +
                                "; echo $?; } >/tmp/b 2>&1 & wait"}),
              0);
    const std::string a = sandbox::ReadFile("/tmp/a"), b = sandbox::ReadFile("/tmp/b");
    const std::string refused = "\nAnother instance of the installer is already running\n1\n";
    // Unequal booleans mean exactly one run was refused: neither both refused nor both admitted.
    EXPECT_TRUE((a == refused) != (b == refused)) << a << "\n--\n" << b;
    // The final 0 is the status echoed after the installer's last message, so the winner must also
    // have exited cleanly.
    EXPECT_TRUE(a.ends_with("ZIB setup complete. Exiting...\n\n0\n") || b.ends_with("ZIB setup complete. Exiting...\n\n0\n"));
    EXPECT_FALSE(std::filesystem::exists(kLock));
  }
}

TEST_F(ZibSetup, NoTerminalForTheQuestions) {
  const std::string before = Config();
  Ran r;
  // Standard input is a pipe that holds "yes". The installer must not take piped text as an
  // answer, and /tmp offers no answers file in its place.
  r.status = sandbox::Run({"sh", "-c", "cd /tmp && echo yes | exec " + sandbox::BuildDir() + "/zib_setup"}, &r.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kStart) + "\nNo terminal for the installer's questions; use an answers file\n");
  EXPECT_FALSE(std::filesystem::exists(kLock));
  EXPECT_FALSE(std::filesystem::exists(kCalls));
}

TEST_F(ZibSetup, UpdaterThatCannotStart) {
  sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"help@example.org\"\n", 0600);
  // Root passes read and write checks, but the kernel still refuses to execute a file that has no
  // execute bit at all, so this fails for root too.
  ASSERT_EQ(::chmod("/var/quv/bin/zib", 0644), 0);
  Ran r = Run("/root");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kStart) + "\nPreparing to run updates...\n\nFailed to run /var/quv/bin/zib: permission denied\n");
  EXPECT_TRUE(Has(Config(), "EMAIL_SUPPORT=\"help@example.org\"")) << "written before";
  // Its exit status is not the installer's.
  sandbox::InstallStandIn("/var/quv/bin/zib", "#!/bin/sh\necho \"zib stand-in $*\"\nexit 7\n");
  r = Run("/root");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kStart) + kDone);
}

TEST_F(ZibSetup, HidsStartUpWritesTheAgentGroupMap) {
  sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"help@example.org\"\n", 0600);
  sandbox::WriteFile("/var/ossec/etc/client.keys", "001 web1 any key\n", 0640);
  sandbox::WriteFile("/var/ossec/logs/ossec.log", "2024/03/01 12:00:01 ossec-analysisd: SIGNAL [(15)-(Terminated)]\n");
  // Of the three agents only web1 is expected in the map. The manager is not in client.keys, and
  // db1 is neither there nor has a group.
  sandbox::RecordingStandIn wdb("/var/quv/bin/wdbclient", {.stdout_text = "0|manager|default\n1|web1|default\n2|db1|\n"});
  Ran r = Run("/root");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kStart) + kDone);
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/agent_group_map"), "web1|default");
  // A failing database client is reported only to callbacks that drop it; the old map stays.
  wdb.Answer({.stderr_text = "no socket", .exit = 1});
  r = Run("/root");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kStart) + kDone);
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/agent_group_map"), "web1|default");
  // One call for each run: the second run did ask the failing client, so the unchanged map is not
  // the result of a skipped step.
  EXPECT_EQ(wdb.Calls().size(), 2u);
}

// The updater's configure command runs the real installer, which ends by running "zib -uf".
TEST_F(ZibSetup, StartedByZibConfigure) {
  sandbox::UpdateServer server;
  ASSERT_EQ(server.Start(sandbox::SourceDir() + "/tests/support/demo-host/update-server"), "");
  std::filesystem::copy_file(sandbox::BuildDir() + "/zib_setup", "/var/quv/bin/zib_setup",
                             std::filesystem::copy_options::overwrite_existing);
  sandbox::WriteFile("/root/xog.cfg", "EMAIL_SUPPORT=\"help@example.org\"\n", 0600);
  Ran r;
  // The working directory passes from the shell through zib to the installer, which is how
  // /root/xog.cfg is found.
  r.status = sandbox::Run({"sh", "-c", "cd /root && exec " + sandbox::BuildDir() + "/zib -configure"}, &r.out);
  EXPECT_EQ(r.status, 0) << r.out;
  // Only the end is compared, because zib prints its own title before it starts the installer.
  EXPECT_TRUE(r.out.ends_with(std::string("Running setup ...\n\n") + kStart + kDone)) << r.out;
  EXPECT_TRUE(Has(Config(), "EMAIL_SUPPORT=\"help@example.org\""));
  EXPECT_TRUE(sandbox::ReadFile(kCalls).starts_with("argv:-uf\n"));
}

TEST_F(ZibSetup, FailedInitialisation) {
  std::filesystem::remove(kConfig);
  Ran r = Run("/tmp");
  EXPECT_EQ(r.status, 1);
  // The failure follows the first message directly, with no "initializations complete" line. The
  // rest of the error is left out of the comparison.
  EXPECT_TRUE(r.out.starts_with("Performing component initializations, please wait...\n\nfailed to update config: "
                                "preflight.Config:error:1:"))
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(kLock));
}

}  // namespace
