#include "core/exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

using Pipeline = std::vector<exec::Command>;

std::string ErrText(const exec::CmdResult& r) { return r.Err ? r.Err->text() : "<none>"; }

// Every child of a run is reaped before the run returns.
bool NoChildLeft() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// True while the process exists and has not ended (a zombie has ended).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t FirstLineAsPid(const exec::CmdResult& r) {
  auto lines = r.Lines();
  return lines.empty() ? -1 : static_cast<pid_t>(std::atoi(lines.front().c_str()));
}

class ExecTest : public sandbox::Test {};

TEST_F(ExecTest, Outcomes) {
  struct Case {
    const char* name;
    Pipeline commands;
    int exit_code;
    std::optional<std::string> err;  // nullopt: no error
    std::string out, errout;
    std::vector<std::string> cmds;
  };
  const std::string missing_err =
      R"(exec: "no-such-program-zib": executable file not found in $PATH)";
  const Case cases[] = {
      {"true", {{"true"}}, 0, std::nullopt, "", "", {"true"}},
      {"pipeline", {{"seq", "1", "20"}, {"grep", "1"}, {"wc", "-l"}}, 0, std::nullopt, "11\n", "",
       {"seq 1 20", "grep 1", "wc -l"}},
      {"missing program", {{"no-such-program-zib", "x"}}, 0, missing_err, "", "",
       {"no-such-program-zib x"}},
      {"missing program later in a pipeline", {{"true"}, {"no-such-program-zib"}}, 0, missing_err,
       "", "", {"true", "no-such-program-zib"}},
      {"missing absolute path", {{"/no/such/prog"}}, 0,
       R"(exec: "/no/such/prog": no such file or directory)", "", "", {"/no/such/prog"}},
      {"exit status", {{"sh", "-c", "exit 3"}}, 3, "exit status 3", "", "", {"sh -c exit 3"}},
      {"killed by a signal", {{"sh", "-c", "kill -KILL $$"}}, -1, "signal: killed", "", "",
       {"sh -c kill -KILL $$"}},
      {"first failure in start-then-wait order", {{"false"}, {"cat"}, {"no-such-program-zib"}}, 1,
       "exit status 1", "", "", {"false", "cat", "no-such-program-zib"}},
      {"a command before a failed start meets a closed pipe", {{"yes"}, {"no-such-program-zib"}},
       -1, "signal: broken pipe", "", "", {"yes", "no-such-program-zib"}},
      {"first failure in pipeline order",
       {{"sh", "-c", "exit 4"}, {"sh", "-c", "cat; exit 5"}, {"true"}}, 4, "exit status 4", "",
       "", {"sh -c exit 4", "sh -c cat; exit 5", "true"}},
      {"earlier failure, last succeeds", {{"sh", "-c", "echo x; exit 1"}, {"cat"}}, 1,
       "exit status 1", "x\n", "", {"sh -c echo x; exit 1", "cat"}},
      {"later failure", {{"echo", "x"}, {"sh", "-c", "cat >/dev/null; exit 2"}}, 2,
       "exit status 2", "", "", {"echo x", "sh -c cat >/dev/null; exit 2"}},
      {"stderr shared in order written",
       {{"sh", "-c", "echo one >&2; echo data"}, {"sh", "-c", "cat >/dev/null; echo two >&2"}},
       0, std::nullopt, "", "one\ntwo\n", {"sh -c echo one >&2; echo data",
                                           "sh -c cat >/dev/null; echo two >&2"}},
      {"stdin is empty", {{"wc", "-c"}}, 0, std::nullopt, "0\n", "", {"wc -c"}},
      {"stdin is /dev/null", {{"readlink", "/proc/self/fd/0"}}, 0, std::nullopt, "/dev/null\n",
       "", {"readlink /proc/self/fd/0"}},
      {"empty pipeline", {}, 0, "exec: no command to run", "", "", {}},
      {"empty command", {{"true"}, {}}, 0, "exec: command 2 is empty", "", "", {"true", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec::CmdResult r = exec::Exec(c.commands);
    EXPECT_EQ(r.ExitCode, c.exit_code);
    EXPECT_EQ(ErrText(r), c.err.value_or("<none>"));
    EXPECT_EQ(r.Stdout, c.out);
    EXPECT_EQ(r.Stderr, c.errout);
    EXPECT_EQ(r.Cmds, c.cmds);
    EXPECT_FALSE(r.TimedOut);
    EXPECT_GE(r.Duration.count(), 0);
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(ExecTest, StartFailures) {
  sandbox::WriteFile("/opt/zib-test/not-executable", "#!/bin/sh\necho hi\n", 0644);
  sandbox::WriteFile("/opt/zib-test/bad-format", "\x7f" "ELF garbage", 0755);
  struct Case {
    std::string program, err;
  };
  const Case cases[] = {
      {"/opt/zib-test/not-executable", R"(exec: "/opt/zib-test/not-executable": permission denied)"},
      {"/opt/zib-test/bad-format", R"(exec: "/opt/zib-test/bad-format": exec format error)"},
      {"/opt/zib-test", R"(exec: "/opt/zib-test": permission denied)"},
  };
  for (const auto& c : cases) {
    exec::CmdResult r = exec::Exec({{c.program}});
    EXPECT_EQ(r.ExitCode, 0) << c.program;
    EXPECT_EQ(ErrText(r), c.err);
  }
  // A directory of $PATH with a non-executable file of the name is passed over.
  sandbox::WriteFile("/opt/zib-a/zib-tool", "#!/bin/sh\necho a\n", 0644);
  sandbox::WriteFile("/opt/zib-b/zib-tool", "#!/bin/sh\necho b\n", 0755);
  setenv("PATH", (std::string("/opt/zib-a:/opt/zib-b:") + getenv("PATH")).c_str(), 1);
  exec::CmdResult r = exec::Exec({{"zib-tool"}});
  EXPECT_EQ(r.Stdout, "b\n") << ErrText(r);
}

TEST_F(ExecTest, FailedStartLetsStartedCommandsEndAndNoneIsLeft) {
  // The command before the failed start ends on its own, and its failure comes first.
  exec::CmdResult r =
      exec::Exec({{"sh", "-c", "echo $$ >&2; sleep 0.2; exit 3"}, {"no-such-program-zib"}});
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(ErrText(r), "exit status 3");
  EXPECT_TRUE(NoChildLeft());
  const pid_t started = static_cast<pid_t>(std::atoi(r.Stderr.c_str()));
  ASSERT_GT(started, 0) << r.Stderr;
  EXPECT_FALSE(Running(started));

  // A deadline still ends a started command that would run for long.
  r = exec::ExecTimeout({{"sh", "-c", "echo $$ >&2; exec sleep 30"}, {"no-such-program-zib"}}, 1s);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(ErrText(r), "signal: killed");
  EXPECT_TRUE(NoChildLeft());
  const pid_t sleeper = static_cast<pid_t>(std::atoi(r.Stderr.c_str()));
  ASSERT_GT(sleeper, 0) << r.Stderr;
  EXPECT_FALSE(Running(sleeper));
}

TEST_F(ExecTest, ProgramSearchNeverLooksInTheWorkingDirectory) {
  // A program planted in the working directory, and in a relative directory below it.
  const std::string cwd = sandbox::ScratchDir() + "/cwd";
  sandbox::WriteFile(cwd + "/evilprog", "#!/bin/sh\necho evil\n", 0755);
  sandbox::WriteFile(cwd + "/bin/evilprog", "#!/bin/sh\necho evil\n", 0755);
  sandbox::WriteFile("/opt/zib-path/goodprog", "#!/bin/sh\necho good\n", 0755);
  const std::string not_found = R"(exec: "evilprog": executable file not found in $PATH)";
  struct Case {
    const char* path;  // nullptr: PATH unset
    std::string program, out, err;
  };
  const Case cases[] = {
      {nullptr, "evilprog", "", not_found},
      {"", "evilprog", "", not_found},
      {"/usr/bin:", "evilprog", "", not_found},
      {":/usr/bin", "evilprog", "", not_found},
      {"/usr/bin::/bin", "evilprog", "", not_found},
      {".:/usr/bin", "evilprog", "", not_found},
      {"bin:/usr/bin", "evilprog", "", not_found},
      {"./:/usr/bin", "evilprog", "", not_found},
      // Absolute entries around the skipped ones still count.
      {".::/opt/zib-path", "goodprog", "good\n", "<none>"},
      {"/opt/zib-path:", "goodprog", "good\n", "<none>"},
  };
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path ? std::string("PATH=") + c.path : std::string("PATH unset"));
    if (c.path) {
      setenv("PATH", c.path, 1);
    } else {
      unsetenv("PATH");
    }
    const exec::CmdResult r = exec::Exec({{c.program}});
    EXPECT_EQ(r.Stdout, c.out);
    EXPECT_EQ(ErrText(r), c.err);
  }
  ASSERT_EQ(chdir(before), 0);
}

TEST_F(ExecTest, LargeOutputThroughEveryStage) {
  // The middle command fills its pipe many times over before the last one reads.
  exec::CmdResult r =
      exec::Exec({{"echo", "x"}, {"head", "-c", "10485760", "/dev/zero"}, {"wc", "-c"}});
  EXPECT_EQ(r.StringTrim(), "10485760") << ErrText(r);
  EXPECT_FALSE(r.Err);

  // Both captured streams fill at once: neither may be left unread while the other is read.
  r = exec::Exec({{"sh", "-c",
                   "head -c 5000000 /dev/zero >&2; head -c 6000000 /dev/zero; "
                   "head -c 7000000 /dev/zero >&2"}});
  EXPECT_EQ(r.Stdout.size(), 6000000u);
  EXPECT_EQ(r.Stderr.size(), 12000000u);
  EXPECT_EQ(r.Stdout.find_first_not_of('\0'), std::string::npos);

  // Captured bytes arrive intact and in order across buffer growth.
  r = exec::Exec({{"seq", "1", "300000"}});
  auto lines = r.Lines();
  ASSERT_EQ(lines.size(), 300000u);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines[123455], "123456");
  EXPECT_EQ(lines.back(), "300000");

  // Large enough for the buffer to grow several times past the sizes where its pages are moved
  // rather than copied.
  r = exec::Exec({{"seq", "1", "9000000"}});
  std::string want;
  want.reserve(r.Stdout.size());
  for (int i = 1; i <= 9000000; ++i) {
    want += std::to_string(i);
    want += '\n';
  }
  ASSERT_GT(want.size(), 64u << 20);
  EXPECT_EQ(r.Stdout.size(), want.size());
  EXPECT_TRUE(r.Stdout == want);
}

TEST_F(ExecTest, ChildGetsDefaultSignalsAndNoStrayDescriptors) {
  // The caller ignores SIGPIPE and blocks a signal; its children must not inherit either.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  int stray = open("/proc/self/status", O_RDONLY);  // without close-on-exec
  ASSERT_GE(stray, 0);
  int stray_high = dup2(stray, 47);
  ASSERT_EQ(stray_high, 47);

  exec::CmdResult status = exec::Exec({{"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  exec::CmdResult fds = exec::Exec({{"sh", "-c", "[ -e /proc/self/fd/47 ] && echo open || echo closed"}});
  // yes ends by SIGPIPE once head has gone; with SIGPIPE ignored it would run forever.
  exec::CmdResult yes = exec::Exec({{"yes"}, {"head", "-n", "1"}});

  close(stray);
  close(stray_high);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);

  auto lines = status.Lines();
  ASSERT_EQ(lines.size(), 2u) << status.Stdout;
  EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
  unsigned long long ignored = std::strtoull(lines[1].substr(lines[1].find('\t') + 1).c_str(),
                                             nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[1];
  EXPECT_EQ(fds.Stdout, "closed\n");
  EXPECT_EQ(yes.Stdout, "y\n");
  EXPECT_EQ(yes.ExitCode, -1);
  EXPECT_EQ(ErrText(yes), "signal: broken pipe");
}

TEST_F(ExecTest, InheritsEnvironmentAndWorkingDirectory) {
  setenv("ZIB_EXEC_PROBE", "probe value", 1);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(sandbox::ScratchDir().c_str()), 0);
  exec::CmdResult r = exec::Exec({{"sh", "-c", "echo \"$ZIB_EXEC_PROBE\"; pwd"}});
  ASSERT_EQ(chdir(before), 0);
  unsetenv("ZIB_EXEC_PROBE");
  EXPECT_EQ(r.Stdout, "probe value\n" + sandbox::ScratchDir() + "\n");
}

TEST_F(ExecTest, DeadlineKillsTheWholeGroup) {
  // The grandchild shares the group of the command that started it.
  exec::CmdResult r = exec::ExecTimeout({{"sh", "-c", "sleep 30 & echo $!; wait"}}, 1s);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(ErrText(r), "signal: killed");
  pid_t sleeper = FirstLineAsPid(r);
  ASSERT_GT(sleeper, 0) << r.Stdout;
  // The killed grandchild is reparented and reaped by the namespace's first process.
  for (int i = 0; i < 200 && Running(sleeper); ++i) usleep(10000);
  EXPECT_FALSE(Running(sleeper));
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ExecTest, DeadlineWithoutOutputPipes) {
  // The command closes its captured streams and keeps running: the deadline still ends it.
  exec::CmdResult r =
      exec::ExecTimeout({{"sh", "-c", "exec >/dev/null 2>&1; sleep 30"}}, 1s);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(ErrText(r), "signal: killed");
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ExecTest, DeadlineWithEscapedDescendant) {
  // The command itself ends at once with status 0; a descendant in a session of its own keeps
  // the output pipe open. The deadline ends the run, and with no failed command its error is the
  // deadline.
  exec::CmdResult r =
      exec::ExecTimeout({{"sh", "-c", "setsid sh -c 'echo $$; exec sleep 30' & sleep 0.2"}}, 1s);
  EXPECT_TRUE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(ErrText(r), "context deadline exceeded");
  pid_t escaped = FirstLineAsPid(r);
  ASSERT_GT(escaped, 0) << r.Stdout;
  kill(escaped, SIGKILL);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ExecTest, DeadlineNotReached) {
  // A long deadline, and no deadline at all for a time-out that is not positive.
  for (auto timeout : {std::chrono::nanoseconds(30s), std::chrono::nanoseconds::max(),
                       std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
    exec::CmdResult r = exec::ExecTimeout({{"sh", "-c", "sleep 0.1; echo done"}}, timeout);
    EXPECT_FALSE(r.TimedOut) << timeout.count();
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_FALSE(r.Err) << ErrText(r);
    EXPECT_EQ(r.Stdout, "done\n");
  }
  // Only under a deadline does a command lead a group of its own.
  const Pipeline own_group = {{"sh", "-c", "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo yes || echo no"}};
  EXPECT_EQ(exec::ExecTimeout(own_group, 30s).Stdout, "yes\n");
  EXPECT_EQ(exec::Exec(own_group).Stdout, "no\n");
}

TEST_F(ExecTest, ShellQuotesEachWord) {
  exec::CmdResult r = exec::ExecShell({{"printf", "%s|", "a b", "$HOME", "it's", "`id`"}});
  EXPECT_EQ(r.Stdout, "a b|$HOME|it's|`id`|") << ErrText(r);
  ASSERT_EQ(r.Cmds.size(), 1u);
  EXPECT_EQ(r.Cmds[0], R"(sh -c 'printf' '%s|' 'a b' '$HOME' 'it'\''s' '`id`')");

  r = exec::ExecShell({{"echo", "x"}, {"tr", "x", "y"}});
  EXPECT_EQ(r.Stdout, "y\n");
  EXPECT_EQ(ErrText(exec::ExecShell({})), "exec: no command to run");
}

TEST(CmdResult, Lines) {
  struct Case {
    std::string out;
    std::vector<std::string> want;
  };
  const std::string long_line(64 * 1024, 'x');
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},  // last line without LF counts
      {"a\n\nb\r\n", {"a", "", "b"}},
      {"first\n" + long_line + "\nlast\n", {"first"}},  // stops silently at an over-long line
      {"first\n" + long_line.substr(1) + "\nlast", {"first", long_line.substr(1), "last"}},
  };
  for (const auto& c : cases) {
    exec::CmdResult r;
    r.Stdout = c.out;
    EXPECT_EQ(r.Lines(), c.want) << c.out.substr(0, 20);
    EXPECT_EQ(r.Lines(), c.want) << "second call";
    EXPECT_EQ(r.Stdout, c.out);
  }
}

TEST(CmdResult, TextForms) {
  exec::CmdResult r;
  r.Stdout = " \t 12 \n";
  r.Stderr = "";
  EXPECT_EQ(r.String(), " \t 12 \n");
  EXPECT_EQ(r.StringTrim(), "12");
  EXPECT_EQ(r.Error(), "");
  EXPECT_EQ(r.StderrOrNil(), "<nil>");
  r.Stderr = "boom\n";
  EXPECT_EQ(r.Error(), "boom\n");
  EXPECT_EQ(r.StderrOrNil(), "boom\n");
}

}  // namespace
