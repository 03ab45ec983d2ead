/*
 * Runs one program on the caller's own standard streams, or with /dev/null as its input, and waits
 * for it to end. The name is resolved to a path before the fork, and the child then reports over a
 * close-on-exec pipe whether exec worked. That keeps a failed start, given as Err, apart from a
 * program that itself exits with 127. The parent reaps the child before it looks at the report, so
 * a failed exec leaves no zombie either.
 */
#include "core/exec_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace exec {
namespace {

// The path to run for a program name, or the errno of the failed search. As the capturing
// runners search: only absolute directories of $PATH, in order; an unset or empty PATH finds
// nothing.
int Resolve(const std::string& name, std::string& path) {
  if (name.find('/') != std::string::npos) {
    path = name;
    return 0;
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  // Becomes EACCES once a regular file of that name is found that may not be executed, but the
  // search goes on. With PATH=/a:/b, a non-executable /a/foo does not hide an executable /b/foo;
  // without the latter the result is EACCES.
  int err = ENOENT;
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        path = candidate;
        return 0;
      }
      err = EACCES;
    }
  }
  return err;
}

// Restores the two dispositions when the wait is over, however it ends.
struct IgnoreInterrupts {
  struct sigaction old_int {}, old_quit {};
  IgnoreInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &old_int);
    ::sigaction(SIGQUIT, &ignore, &old_quit);
  }
  ~IgnoreInterrupts() {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
  }
};

}  // namespace

TerminalResult ExecTerminal(const Command& command) { return ExecTerminal(command, TerminalOptions{}); }

TerminalResult ExecTerminal(const Command& command, const TerminalOptions& options) {
  TerminalResult result;
  if (command.empty() || command.front().empty()) {
    result.Err = core::Error("no program given");
    return result;
  }
  std::string path;
  if (int err = Resolve(command.front(), path); err != 0) {
    result.Err = core::Error(core::ErrnoText(err));
    return result;
  }
  // Built before the fork so that the child need not allocate memory, which could deadlock if
  // another thread held the allocator's lock. The pointers refer to the strings in `command`.
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.Err = core::Error(core::ErrnoText(errno));
    return result;
  }
  int stdin_fd = -1;
  if (options.StdinNull) {
    // Opened in the parent, where a failure can still be returned as an ordinary error.
    stdin_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (stdin_fd < 0) {
      int err = errno;
      ::close(report[0]);
      ::close(report[1]);
      result.Err = core::Error(core::ErrnoText(err));
      return result;
    }
  }
  std::optional<IgnoreInterrupts> ignore;
  // Ctrl-C at a terminal reaches the whole foreground group. Ignoring it here leaves the reaction
  // to the child while the parent stays to collect its status; doing so before the fork leaves no
  // gap.
  if (!options.KeepInterrupts) ignore.emplace();
  if (options.BeforeStart) options.BeforeStart();
  pid_t pid = ::fork();
  if (pid != 0 && options.AfterStart) options.AfterStart(pid);
  if (stdin_fd >= 0 && pid != 0) ::close(stdin_fd);
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    result.Err = core::Error(core::ErrnoText(err));
    return result;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (stdin_fd >= 0 && ::dup2(stdin_fd, STDIN_FILENO) < 0) {
      int err = errno;
      ssize_t ignored = ::write(report[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    // Ignored signals stay ignored across exec, so without this reset the program would inherit
    // the parent's setting and Ctrl-C would not end it.
    struct sigaction dflt {};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    ::sigaction(SIGINT, &dflt, nullptr);
    ::sigaction(SIGQUIT, &dflt, nullptr);
    ::sigaction(SIGPIPE, &dflt, nullptr);
    // The signal mask survives exec as well.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path.c_str(), argv.data());
    // Reached only if exec failed. Leaving through _exit skips the exit handlers and stdio buffers
    // copied from the parent.
    int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  int child_err = 0;
  ssize_t got;
  do {
    // Waits for the exec: zero bytes mean it closed the pipe, a whole int is the child's errno.
    // The parent's write end has to be closed by now, or end of file would never come.
    got = ::read(report[0], &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    result.Err = core::Error(core::ErrnoText(child_err));
    return result;
  }
  result.Started = true;
  // A program killed by SIGKILL gives ExitCode -1 and Signal 9; one that exits with 3 gives
  // ExitCode 3.
  if (WIFSIGNALED(status)) {
    result.ExitCode = -1;
    result.Signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace exec
