// Running a program that talks to the user: unlike the capturing runners of core/exec.h, the
// child inherits this process's standard input, output and error and stays in the caller's
// process group, so it can read the terminal when the caller is in the foreground.
#pragma once

#include <functional>
#include <optional>
#include <sys/types.h>

#include "core/error.h"
#include "core/exec.h"

namespace exec {

struct TerminalResult {
  // False when the program could not be started; Err then holds the system's reason
  // ("no such file or directory", "permission denied").
  bool Started = false;
  // The exit status; -1 when the program was ended by a signal (Signal tells which).
  int ExitCode = 0;
  int Signal = 0;
  std::optional<core::Error> Err;
};

// Runs the command (program first; a name without a slash is looked up in the absolute directories of
// $PATH) and waits for
// it. While it runs, this process ignores SIGINT and SIGQUIT, as a shell does for its foreground
// job, so an interrupt typed at the terminal reaches the child alone and the caller still gets its
// status; the child starts with both at their default and an empty signal mask.
TerminalResult ExecTerminal(const Command& command);

// For a caller that takes signals itself (an installer that waits for them in a task of its own)
// and must be able to end the child from there.
struct TerminalOptions {
  // Standard input from /dev/null instead of the caller's.
  bool StdinNull = false;
  // Leave SIGINT and SIGQUIT alone while the child runs (the caller sees the interrupt too).
  bool KeepInterrupts = false;
  // Called just before the child is made, and just after with its pid (on the caller's task;
  // the second call also when the fork failed, with -1), so that a caller can tell, under its own
  // lock, which child is running.
  std::function<void()> BeforeStart;
  std::function<void(pid_t)> AfterStart;
};
TerminalResult ExecTerminal(const Command& command, const TerminalOptions& options);

}  // namespace exec
