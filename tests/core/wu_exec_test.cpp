/*
 * Runs real child processes through wu_exec and checks the records that come back: exit code,
 * error text and captured output. Exec starts one program, ExecRaw hands a command line to a
 * shell, and ExecStack connects several programs. The shell is state shared by the whole process:
 * InitShell chooses it, Shell reads it, ExecRaw uses it and ResetShell clears it. Scripts named
 * which, put on PATH before InitShell, play hosts with other shells.
 */
#include "core/wu_exec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

// The chosen shell outlives a single test, so it is cleared before and after each one; without
// that, a test that expects plain "sh" could inherit an earlier choice.
class WuExecTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    wu_exec::ResetShell();
  }
  void TearDown() override { wu_exec::ResetShell(); }
};

TEST_F(WuExecTest, Exec) {
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    int exit_code;
    std::string error_text;
    std::string stdout_bytes, stdout_text, stderr_bytes;
    std::vector<std::string> stdout_lines;
  };
  // Success is told by an empty ErrorText, not by ExitCode, which is also 0 when the program
  // cannot be found and -1 after a signal. On failure the raw bytes stay, while StdoutText and
  // StdoutLines are empty. The first row passes backslash escapes that printf itself expands; the
  // lines then lose "\n" and "\r\n", and the last one counts without a line end. Codes 126, 127,
  // 128 and 255 have messages of their own, and 125 shows the general one.
  const Case cases[] = {
      {"success", "printf", {"a\\nb\\r\\nc"}, 0, "", "a\nb\r\nc", "a\nb\r\nc", "",
       {"a", "b", "c"}},
      {"exit status keeps output in the bytes only", "sh", {"-c", "echo out; echo err >&2; exit 3"},
       3, "Execution failed: sh - exit status 3", "out\n", "", "err\n", {}},
      {"signal", "sh", {"-c", "kill -TERM $$"}, -1, "Execution failed: sh - signal: terminated",
       "", "", "", {}},
      {"not found", "no-such-program-zib", {"a", "b"}, 0,
       R"(Execution failed: no-such-program-zib - exec: "no-such-program-zib": executable file not found in $PATH)",
       "", "", "", {}},
      {"126", "sh", {"-c", "exit 126"}, 126, "sh - (exit status 126) is not executable", "", "",
       "", {}},
      {"127", "sh", {"-c", "exit 127"}, 127, "sh - (exit status 127) is not found/no permission",
       "", "", "", {}},
      {"128", "sh", {"-c", "exit 128"}, 128, "sh - (exit status 128) invalid exit code", "", "",
       "", {}},
      {"255", "sh", {"-c", "exit 255"}, 255, "sh - (exit status 255) invalid exit code", "", "",
       "", {}},
      {"a status next to the special ones", "sh", {"-c", "exit 125"}, 125,
       "Execution failed: sh - exit status 125", "", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wu_exec::ExecResult r = wu_exec::Exec(c.program, c.args);
    EXPECT_EQ(r.Command, c.program);
    EXPECT_EQ(r.Args, c.args);
    EXPECT_EQ(r.ExitCode, c.exit_code);
    EXPECT_EQ(r.ErrorText, c.error_text);
    EXPECT_EQ(r.StdoutBytes, c.stdout_bytes);
    EXPECT_EQ(r.StdoutText, c.stdout_text);
    EXPECT_EQ(r.StderrBytes, c.stderr_bytes);
    EXPECT_EQ(r.StdoutLines, c.stdout_lines);

    // The run-and-wait flag changes nothing.
    for (bool flag : {false, true}) {
      // This overload takes the flag first and must give the same outcome for both values.
      wu_exec::ExecResult f = wu_exec::Exec(flag, c.program, c.args);
      EXPECT_EQ(f.ExitCode, r.ExitCode);
      EXPECT_EQ(f.ErrorText, r.ErrorText);
      EXPECT_EQ(f.StdoutBytes, r.StdoutBytes);
    }
  }
}

TEST_F(WuExecTest, StdoutLinesLimit) {
  // Lines up to just under 256 KiB are kept; one of 256 KiB ends the list. All bytes stay.
  const std::string script =
      "echo first; head -c 200000 /dev/zero | tr '\\0' x; echo; echo mid; "
      "head -c 262144 /dev/zero | tr '\\0' y; echo; echo last";
  wu_exec::ExecResult r = wu_exec::Exec("sh", {"-c", script});
  // A line over the limit is not an error. It only ends StdoutLines, so "last", which comes after
  // it, is missing there too.
  ASSERT_EQ(r.ErrorText, "");
  ASSERT_EQ(r.StdoutLines.size(), 3u);
  EXPECT_EQ(r.StdoutLines[0], "first");
  EXPECT_EQ(r.StdoutLines[1], std::string(200000, 'x'));
  EXPECT_EQ(r.StdoutLines[2], "mid");
  EXPECT_EQ(r.StdoutBytes.size(), 6u + 200001u + 4u + 262145u + 5u);
  EXPECT_EQ(r.StdoutText, r.StdoutBytes);
}

TEST_F(WuExecTest, ExecRawUsesTheChosenShell) {
  // None chosen: "sh".
  wu_exec::ExecResult r = wu_exec::ExecRaw("echo \"$1\" | tr a b; exit 0");
  EXPECT_EQ(r.Command, "sh");
  EXPECT_EQ(r.Args, (std::vector<std::string>{"-c", "echo \"$1\" | tr a b; exit 0"}));
  // The shell gets no arguments after the command line, so $1 is empty and echo prints a bare
  // newline. That $1 was still there to expand shows that the text arrives unchanged.
  EXPECT_EQ(r.StdoutText, "\n");

  r = wu_exec::ExecRaw(false, "echo a | tr a b; exit 2");
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.StdoutBytes, "b\n");
  EXPECT_EQ(r.ErrorText, "Execution failed: sh - exit status 2");

  // A chosen shell is the program run.
  sandbox::InstallStandIn("/opt/zib-shells/fake-bash", "#!/bin/sh\necho \"shell:$2\"\n");
  sandbox::InstallStandInOnPath("which", "#!/bin/sh\necho /opt/zib-shells/fake-bash\n");
  wu_exec::InitShell();
  ASSERT_EQ(wu_exec::Shell(), "/opt/zib-shells/fake-bash");
  r = wu_exec::ExecRaw("echo hi");
  EXPECT_EQ(r.Command, "/opt/zib-shells/fake-bash");
  EXPECT_EQ(r.StdoutText, "shell:echo hi\n");
}

TEST_F(WuExecTest, ExecStack) {
  // The output of one command feeds the next: seq prints 1 to 3 and tail keeps the last line. Cmds
  // holds each command joined with blanks.
  wu_exec::CmdResult r = wu_exec::ExecStack({{"seq", "3"}, {"tail", "-n", "1"}});
  EXPECT_EQ(r.String(), "3\n");
  EXPECT_EQ(r.Cmds, (std::vector<std::string>{"seq 3", "tail -n 1"}));
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.StderrOrNil(), "<nil>");

  r = wu_exec::ExecStack({{"sh", "-c", "echo bad >&2; exit 6"}});
  EXPECT_EQ(r.ExitCode, 6);
  ASSERT_TRUE(r.Err);
  // Err holds the bare reason, without the "Execution failed" prefix that Exec adds to its
  // ErrorText.
  EXPECT_EQ(r.Err->text(), "exit status 6");
  EXPECT_EQ(r.StderrOrNil(), "bad\n");

  r = wu_exec::ExecStack({{"no-such-program-zib"}});
  // As with Exec, a program that never started leaves the code at 0, so callers must look at Err.
  EXPECT_EQ(r.ExitCode, 0);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->text(), R"(exec: "no-such-program-zib": executable file not found in $PATH)");
}

TEST_F(WuExecTest, ShellChoiceOnThisHost) {
  // This host's sh is dash or bash and bash is installed: command lines run under bash.
  std::string bash;
  ASSERT_EQ(sandbox::Run({"which", "bash"}, &bash), 0);
  while (!bash.empty() && bash.back() == '\n') bash.pop_back();
  std::string real_sh;
  ASSERT_EQ(sandbox::Run({"readlink", "-f", "/bin/sh"}, &real_sh), 0);
  wu_exec::InitShell();
  if (real_sh.find("bash") != std::string::npos) {
    // readlink ends its output with a newline, which is cut off before the comparison.
    EXPECT_EQ(wu_exec::Shell(), real_sh.substr(0, real_sh.find('\n')));
  } else {
    ASSERT_NE(real_sh.find("dash"), std::string::npos) << real_sh;
    EXPECT_EQ(wu_exec::Shell(), bash);
  }
  // The expansion gives "bash" only if BASH_VERSION is set, which bash does by itself, so the
  // output shows the shell that really ran.
  wu_exec::ExecResult r = wu_exec::ExecRaw("echo ${BASH_VERSION:+bash}");
  EXPECT_EQ(r.StdoutText, "bash\n");
}

TEST_F(WuExecTest, ShellChoiceOnPlayedHosts) {
  // Real files whose resolved names carry the shell's kind.
  const std::string dir = "/opt/zib-shells";
  sandbox::InstallStandIn(dir + "/real/bash-5", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  sandbox::InstallStandIn(dir + "/real/dash", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  sandbox::InstallStandIn(dir + "/real/mksh", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  // The links separate the path that which reports from the file behind it. InitShell must follow
  // the link, judge the resolved name and, for bash, return the resolved path.
  ASSERT_EQ(sandbox::Run({"ln", "-s", dir + "/real/bash-5", dir + "/sh-bash"}), 0);
  ASSERT_EQ(sandbox::Run({"ln", "-s", dir + "/real/dash", dir + "/sh-dash"}), 0);
  ASSERT_EQ(sandbox::Run({"ln", "-s", dir + "/real/mksh", dir + "/sh-other"}), 0);

  struct Case {
    const char* name;
    std::string which_sh;    // what `which sh` prints; empty: it fails
    std::string which_bash;  // what `which bash` prints; empty: it fails
    std::string want;
  };
  // If sh resolves to bash, that file is chosen and the other bash is ignored. If it resolves to
  // dash, the answer of which for bash is taken, if there is one. Everything else leaves the
  // choice empty, and ExecRaw then falls back to "sh".
  const Case cases[] = {
      {"sh is bash", dir + "/sh-bash", "/opt/elsewhere/bash", dir + "/real/bash-5"},
      {"sh is dash, bash installed", dir + "/sh-dash", "/opt/elsewhere/bash",
       "/opt/elsewhere/bash"},
      {"sh is dash, no bash", dir + "/sh-dash", "", ""},
      {"sh is something else", dir + "/sh-other", "/opt/elsewhere/bash", ""},
      {"no sh found", "", "/opt/elsewhere/bash", ""},
      {"sh path does not resolve", dir + "/no/such/sh", "/opt/elsewhere/bash", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "#!/bin/sh\n";
    script += c.which_sh.empty() ? "[ \"$1\" = sh ] && exit 1\n"
                                 : "[ \"$1\" = sh ] && echo '" + c.which_sh + "' && exit 0\n";
    // The blanks around the printed path check that it is trimmed before use.
    script += c.which_bash.empty() ? "[ \"$1\" = bash ] && exit 1\n"
                                   : "[ \"$1\" = bash ] && echo ' " + c.which_bash + " ' && exit 0\n";
    script += "exit 1\n";
    sandbox::InstallStandInOnPath("which", script);
    // Nothing resets the shell between rows, so a row that wants an empty text right after one
    // that chose bash also proves that the old choice is dropped.
    wu_exec::InitShell();
    EXPECT_EQ(wu_exec::Shell(), c.want);
  }

  // A later choice that finds nothing forgets an earlier one.
  sandbox::InstallStandInOnPath("which", "#!/bin/sh\nexit 1\n");
  wu_exec::InitShell();
  EXPECT_EQ(wu_exec::Shell(), "");
}

}  // namespace
