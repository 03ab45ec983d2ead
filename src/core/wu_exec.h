// Running outside programs for the common library: one program with arguments, one command line
// through the shell chosen at program start, or a pipeline. Children are run as the command
// runner of core/exec.h runs them (no shell unless named, empty standard input, output and error
// captured, never shown).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/exec.h"

namespace wu_exec {

struct ExecResult {
  std::string Command;            // the program, unchanged
  std::vector<std::string> Args;  // the arguments, unchanged
  std::string StdoutBytes;        // everything captured, in every case
  // Filled only when the program ended with status 0: the output split into lines (a line of
  // 256 KiB or more ends the list, keeping the lines before it), and the output as text.
  std::vector<std::string> StdoutLines;
  std::string StdoutText;
  std::string StderrBytes;
  // Empty on success. Otherwise "Execution failed: <program> - <cause>" with the cause of a failed
  // search or start ("exec: ...") or of the exit ("exit status 3", "signal: killed"); the exit
  // statuses 126, 127, 128 and 255 instead give "<program> - (exit status N) is not executable",
  // "... is not found/no permission", "... invalid exit code" (128 and 255).
  std::string ErrorText;
  // The exit status; -1 when ended by a signal; 0 when it succeeded or never ran.
  int ExitCode = 0;
};

// A pipeline's result: the fields of exec::CmdResult without the deadline flag.
struct CmdResult {
  std::vector<std::string> Cmds;
  int ExitCode = 0;
  std::chrono::nanoseconds Duration{0};
  std::string Stdout;
  std::string Stderr;
  std::optional<core::Error> Err;

  // Standard output as text.
  const std::string& String() const { return Stdout; }
  // Standard error as text, or "<nil>" when nothing was captured: the form failure messages show.
  std::string StderrOrNil() const;
};

// Runs the program (searched in $PATH when its name has no slash) with the arguments, no shell.
// The run-and-wait flag is accepted for callers that pass it; both forms run the program the same
// way and wait for it.
ExecResult Exec(const std::string& program, const std::vector<std::string>& args);
ExecResult Exec(bool run_and_wait, const std::string& program, const std::vector<std::string>& args);

// Exec of the shell chosen at start (Shell()), or "sh" when none was chosen, with "-c" and the
// command line. The flag is as for Exec.
ExecResult ExecRaw(const std::string& command_line);
ExecResult ExecRaw(bool run_and_wait, const std::string& command_line);

// Runs the commands as one pipeline without a deadline (see exec::Exec); never fails as a call.
CmdResult ExecStack(const std::vector<exec::Command>& commands);

// --- The shell for command lines: one process-wide choice, made once at program start. ---

// Chooses the shell: when "which sh" succeeds and "readlink -f `which sh`" (run through "sh")
// gives a real path containing "bash", that path; when it contains "dash" instead, the output of
// "which bash" if that succeeds; otherwise none. Never fails: anything that goes wrong leaves no
// shell chosen, so command lines run under "sh". Call it before other threads start.
void InitShell();

// The chosen shell, empty when none.
const std::string& Shell();

// Forgets the choice (for tests).
void ResetShell();

}  // namespace wu_exec
