// Running outside programs without a shell: one command or a pipeline of commands, each an
// argument vector (program first), with an optional deadline.
//
// What a child gets: the program's environment and working directory; standard input from
// /dev/null; standard output of each command into the next one's standard input, the last one's
// captured; standard error of all commands captured in one shared buffer, in the order written;
// no other descriptor of this process; SIGPIPE at its default disposition and an empty signal
// mask. A program name without a slash is looked up in the absolute directories of $PATH, in
// order; an empty or relative entry is skipped and an unset or empty PATH finds nothing, so the
// working directory is never searched. A name with a slash is used as it is.
//
// How a run goes: every command is started, in order, before any is waited for, so no pipe
// between them can fill up and stall the run; the caller's thread reads both captured streams
// while the commands run. A command that cannot be started stops the starting: later commands
// are not started, and the earlier ones run to their end with their output to it meeting a closed
// pipe (a deadline bounds them as ever). The run's error is the first failure in start-then-wait
// order: the first command, in pipeline order, that did not end with status 0, else the failed
// start; so `false | cat | no-such-program` reports "exit status 1". Every child is reaped before
// a run returns. A run blocks its caller and holds no lock; runs on several threads are
// independent.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace exec {

// One command: the program, then its arguments.
using Command = std::vector<std::string>;

struct CmdResult {
  // Per command, its words joined by single blanks (the program alone when it has no arguments).
  std::vector<std::string> Cmds;
  // The exit status of the command whose exit is Err; -1 when that command was ended by a signal
  // or when the deadline passed; 0 otherwise, also when a program could not be started.
  int ExitCode = 0;
  // From the start of the run to its end.
  std::chrono::nanoseconds Duration{0};
  // Standard output of the last command; standard error of all commands.
  std::string Stdout;
  std::string Stderr;
  // The run's first error: `exec: "foo": executable file not found in $PATH`, `exec: "/x":
  // permission denied` (could not be started), "exit status 3", "signal: killed", "context
  // deadline exceeded" (the deadline passed and no command had failed otherwise).
  std::optional<core::Error> Err;
  // The deadline passed; every started command's process group was killed.
  bool TimedOut = false;

  // Standard output split into lines: a line ends at LF, a CR before it is dropped, a last line
  // without LF counts. A line of 64 KiB or more ends the list silently, keeping the lines before
  // it (Stdout keeps every byte). Stdout is not consumed; Lines() may be called again.
  std::vector<std::string> Lines() const;
  // Standard output as text; the same with white space trimmed at both ends.
  const std::string& String() const { return Stdout; }
  std::string StringTrim() const;
  // Standard error as text.
  const std::string& Error() const { return Stderr; }
  // Standard error as text, or "<nil>" when nothing was captured: the form failure messages show.
  std::string StderrOrNil() const;
};

// Runs the commands as one pipeline without a deadline. An empty list or an empty command is a
// caller error: nothing runs, Err says so, ExitCode is 0.
// True when every command was started and the run's exit status is 0 — unlike ExitCode alone,
// which stays 0 for a program that could not be started.
inline bool Succeeded(const CmdResult& r) { return !r.Err.has_value() && r.ExitCode == 0; }

CmdResult Exec(const std::vector<Command>& commands);

// The program a run would start for the name (the search above), or the run's start error
// `exec: "foo": executable file not found in $PATH`.
core::Result<std::string> LookPath(const std::string& name);

// The same under a deadline of `timeout` from the start; a timeout that is not positive means no
// deadline. With a deadline every command leads a process group of its own; when the deadline
// passes, SIGKILL goes to each started command's group (so its children end too), TimedOut is
// set and ExitCode is -1. A descendant that escaped the group and still holds an output pipe does
// not keep the run waiting: once every command is reaped after the deadline, what is already in
// the pipes is read and the run ends.
CmdResult ExecTimeout(const std::vector<Command>& commands, std::chrono::nanoseconds timeout);

// Runs each command as "sh" "-c" and its words, each quoted as one literal shell word and joined
// by blanks, as one pipeline without a deadline.
CmdResult ExecShell(const std::vector<Command>& command_lines);

}  // namespace exec
