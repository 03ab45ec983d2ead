#include "core/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/capture_buffer.h"
#include "core/lines.h"
#include "core/shell.h"
#include "core/text.h"

extern char** environ;

namespace exec {
namespace {

using Clock = std::chrono::steady_clock;

// "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
std::string WaitText(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sigdescr_np(sig);
    std::string text = name ? name : fmt::format("signal {}", sig);
    if (!text.empty()) {
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return fmt::format("signal: {}{}", text, WCOREDUMP(status) ? " (core dumped)" : "");
  }
  return fmt::format("wait status {:#x}", status);
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// A descriptor this file owns: close-on-exec, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Keeps our descriptors off 0, 1 and 2 (a caller may have closed its standard streams), so that
// handing one to a child as a standard stream is always a real duplication.
int AboveStdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

core::Status MakePipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return core::Fail("exec: pipe: {}", core::ErrnoText(errno));
  read_end = Fd(AboveStdio(fds[0]));
  write_end = Fd(AboveStdio(fds[1]));
  if (!read_end.open() || !write_end.open()) return core::Fail("exec: pipe: {}", core::ErrnoText(errno));
  return {};
}

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
int PidFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

struct Child {
  pid_t pid = -1;
  Fd pidfd;  // readable once the child has ended; not open where the kernel lacks it
  bool own_group = false;
  bool reaped = false;
  int status = 0;
};

// Starts one command. Returns 0 or the error number of the failed start.
int Spawn(const std::string& path, const Command& words, int in_fd, int out_fd, int err_fd,
          bool own_group, pid_t* pid) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd < 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Also what other parts of the process opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  int rc = posix_spawn(pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

void Kill(const Child& c) {
  if (c.own_group) {
    ::kill(-c.pid, SIGKILL);
  } else if (!c.reaped) {
    ::kill(c.pid, SIGKILL);
  }
}

bool Reap(Child& c, int options) {
  if (c.reaped) return true;
  for (;;) {
    pid_t r = waitpid(c.pid, &c.status, options);
    if (r == c.pid) break;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // Reaped elsewhere (SIGCHLD ignored or another waiter): nothing more to learn.
    c.status = 0;
    break;
  }
  c.reaped = true;
  c.pidfd.Close();
  return true;
}

// A pipeline run; a deadline of zero means none.
CmdResult Run(const std::vector<Command>& commands, std::chrono::nanoseconds timeout) {
  const auto start = Clock::now();
  // A century is as good as forever and keeps the deadline's arithmetic in range.
  timeout = std::min<std::chrono::nanoseconds>(timeout, std::chrono::hours(24 * 365 * 100));
  const bool has_deadline = timeout.count() > 0;
  const auto deadline = start + timeout;

  CmdResult result;
  auto finish = [&] {
    result.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    return std::move(result);
  };
  for (const auto& words : commands) {
    std::string text;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k > 0) text += ' ';
      text += words[k];
    }
    result.Cmds.push_back(std::move(text));
  }
  if (commands.empty()) {
    result.Err = core::Error("exec: no command to run");
    return finish();
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].empty()) {
      result.Err = core::Error(fmt::format("exec: command {} is empty", i + 1));
      return finish();
    }
  }

  Fd out_r, out_w, err_r, err_w;
  if (auto st = MakePipe(out_r, out_w); !st) {
    result.Err = st.error();
    return finish();
  }
  if (auto st = MakePipe(err_r, err_w); !st) {
    result.Err = st.error();
    return finish();
  }
  // A larger pipe means fewer switches between the last command and this reader on big output.
  fcntl(out_r.get(), F_SETPIPE_SZ, 1 << 20);

  std::vector<Child> children;
  children.reserve(commands.size());
  std::optional<core::Error> start_err;
  {
    Fd prev_r;  // the read end that feeds the next command
    for (std::size_t i = 0; i < commands.size(); ++i) {
      Fd next_r, next_w;
      const bool last = i + 1 == commands.size();
      if (!last) {
        if (auto st = MakePipe(next_r, next_w); !st) {
          start_err = st.error();
          break;
        }
      }
      auto path = LookPath(commands[i].front());
      if (!path) {
        start_err = path.error();
        break;
      }
      Child c;
      c.own_group = has_deadline;
      int rc = Spawn(*path, commands[i], prev_r.get(), last ? out_w.get() : next_w.get(),
                     err_w.get(), has_deadline, &c.pid);
      if (rc != 0) {
        start_err = core::Error(fmt::format("exec: {}: {}", core::Quote(*path), core::ErrnoText(rc)));
        break;
      }
      c.pidfd = Fd(AboveStdio(PidFd(c.pid)));
      children.push_back(std::move(c));
      prev_r = std::move(next_r);
    }
  }
  // Only the children hold the write ends now, so the reads below end when the children do.
  out_w.Close();
  err_w.Close();
  fcntl(out_r.get(), F_SETFL, fcntl(out_r.get(), F_GETFL) | O_NONBLOCK);
  fcntl(err_r.get(), F_SETFL, fcntl(err_r.get(), F_GETFL) | O_NONBLOCK);

  // The commands started before a failed start run to their end: their output to it now meets a
  // closed pipe, and their own outcome comes first in pipeline order.
  bool timed_out = false;

  core::CaptureBuffer out, err;
  auto read_some = [](Fd& fd, core::CaptureBuffer& into) {
    ssize_t got = into.ReadFrom(fd.get());
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) fd.Close();
    return got > 0;
  };
  std::vector<pollfd> fds;
  for (;;) {
    bool all_reaped = std::all_of(children.begin(), children.end(),
                                  [](const Child& c) { return c.reaped; });
    if (all_reaped && !out_r.open() && !err_r.open()) break;
    // After a kill, a descendant outside the killed groups may still hold a pipe: take what is
    // there and stop.
    if (all_reaped && timed_out) {
      while (out_r.open() && read_some(out_r, out)) {
      }
      while (err_r.open() && read_some(err_r, err)) {
      }
      break;
    }

    fds.clear();
    if (out_r.open()) fds.push_back({out_r.get(), POLLIN, 0});
    if (err_r.open()) fds.push_back({err_r.get(), POLLIN, 0});
    bool unwatched = false;
    for (const auto& c : children) {
      if (c.reaped) continue;
      if (c.pidfd.open()) {
        fds.push_back({c.pidfd.get(), POLLIN, 0});
      } else {
        unwatched = true;
      }
    }
    int wait_ms = -1;
    if (has_deadline && !timed_out) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    if (unwatched) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);

    int n = poll(fds.data(), fds.size(), wait_ms);
    if (n < 0 && errno != EINTR) break;  // cannot happen with valid descriptors
    if (n > 0) {
      for (const auto& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == out_r.get()) {
          read_some(out_r, out);
        } else if (p.fd == err_r.get()) {
          read_some(err_r, err);
        }
      }
    }
    for (auto& c : children) {
      if (c.reaped) continue;
      if (!c.pidfd.open() || std::any_of(fds.begin(), fds.end(), [&](const pollfd& p) {
            return p.fd == c.pidfd.get() && p.revents != 0;
          })) {
        Reap(c, WNOHANG);
      }
    }
    if (has_deadline && !timed_out && Clock::now() >= deadline) {
      timed_out = true;
      for (const auto& c : children) Kill(c);
    }
  }
  // Only reached early if poll failed; never leave a child behind.
  for (auto& c : children) {
    if (!c.reaped) {
      Kill(c);
      Reap(c, 0);
    }
  }

  result.Stdout = out.Take();
  result.Stderr = err.Take();
  // The first failure in pipeline order; a failed start sits after every command started.
  for (const auto& c : children) {
    if (WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0) continue;
    result.Err = core::Error(WaitText(c.status));
    result.ExitCode = WIFEXITED(c.status) ? WEXITSTATUS(c.status) : -1;
    break;
  }
  if (!result.Err && start_err) result.Err = std::move(start_err);
  if (timed_out) {
    result.TimedOut = true;
    result.ExitCode = -1;
    if (!result.Err) result.Err = core::Error("context deadline exceeded");
  }
  return finish();
}

}  // namespace

// A name with a slash is taken as it is; any other is searched in the absolute directories of
// $PATH. These programs run as root from any working directory, so neither an unset or empty
// PATH nor an empty or relative entry ever stands for it.
core::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* env = std::getenv("PATH");
  std::string_view dirs = env ? env : "";
  while (!name.empty() && !dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs.remove_prefix(colon == std::string_view::npos ? dirs.size() : colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = fmt::format("{}/{}", dir, name);
    if (IsExecutable(candidate)) return candidate;
  }
  return core::Fail("exec: {}: executable file not found in $PATH", core::Quote(name));
}

std::vector<std::string> CmdResult::Lines() const { return core::SplitLines(Stdout).lines; }

std::string CmdResult::StringTrim() const { return std::string(core::TrimSpace(Stdout)); }

std::string CmdResult::StderrOrNil() const { return Stderr.empty() ? "<nil>" : Stderr; }

CmdResult Exec(const std::vector<Command>& commands) {
  return Run(commands, std::chrono::nanoseconds{0});
}

CmdResult ExecTimeout(const std::vector<Command>& commands, std::chrono::nanoseconds timeout) {
  return Run(commands, timeout.count() > 0 ? timeout : std::chrono::nanoseconds{0});
}

CmdResult ExecShell(const std::vector<Command>& command_lines) {
  std::vector<Command> commands;
  commands.reserve(command_lines.size());
  for (const auto& words : command_lines) {
    if (words.empty()) {
      commands.emplace_back();  // stays the caller error it is for Exec
    } else {
      commands.push_back({"sh", "-c", core::ShellJoin(words)});
    }
  }
  return Run(commands, std::chrono::nanoseconds{0});
}

}  // namespace exec
