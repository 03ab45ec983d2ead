#include "core/exec_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace exec {
namespace {

class ExecTerminalTest : public sandbox::Test {};

TEST_F(ExecTerminalTest, StatusSignalAndStartFailure) {
  sandbox::InstallStandIn("/usr/local/bin/exit3", "#!/bin/sh\nexit 3\n");
  sandbox::InstallStandIn("/usr/local/bin/killself", "#!/bin/sh\nkill -TERM $$\n");
  sandbox::WriteFile("/usr/local/bin/noexec", "#!/bin/sh\n", 0644);

  auto r = ExecTerminal({"/usr/local/bin/exit3"});
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, 3);

  r = ExecTerminal({"/usr/local/bin/killself"});
  EXPECT_TRUE(r.Started);
  EXPECT_EQ(r.ExitCode, -1);
  EXPECT_EQ(r.Signal, SIGTERM);

  r = ExecTerminal({"/usr/local/bin/missing"});
  EXPECT_FALSE(r.Started);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), "no such file or directory");

  r = ExecTerminal({"/usr/local/bin/noexec"});
  EXPECT_FALSE(r.Started);
  EXPECT_EQ(r.Err->text(), "permission denied");

  r = ExecTerminal({"no-such-program-here"});
  EXPECT_FALSE(r.Started);
}

TEST_F(ExecTerminalTest, ChildSharesStreamsAndProcessGroup) {
  std::string out = sandbox::ScratchDir() + "/out";
  sandbox::InstallStandIn("/usr/local/bin/report",
                          "#!/bin/sh\nread line\necho \"$line $(ps -o pgid= -p $$ | tr -d ' ')\"\n");
  // The child reads this process's standard input and writes to its standard output.
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::write(in[1], "hello\n", 6), 6);
  ::close(in[1]);
  int saved_in = ::dup(0), saved_out = ::dup(1);
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in[0], 0);
  ::dup2(fd, 1);
  auto r = ExecTerminal({"report"});
  ::dup2(saved_in, 0);
  ::dup2(saved_out, 1);
  ::close(saved_in);
  ::close(saved_out);
  ::close(fd);
  ::close(in[0]);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(sandbox::ReadFile(out), "hello " + std::to_string(::getpgrp()) + "\n");
}

TEST_F(ExecTerminalTest, InterruptsReachTheChildOnly) {
  // The child sends SIGINT to its whole process group, the caller included; the caller ignores
  // it while waiting and has its own disposition back afterwards. Played in a process group of
  // its own, so the interrupt reaches nothing outside this test.
  sandbox::InstallStandIn("/usr/local/bin/interrupt",
                          "#!/bin/sh\ntrap 'exit 7' INT\nkill -INT 0\nsleep 0.1\nexit 0\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    auto r = ExecTerminal({"interrupt"});
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    ::_exit(r.Started && r.ExitCode == 7 && now.sa_handler == SIG_DFL ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace exec
