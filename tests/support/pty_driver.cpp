/*
 * Runs a program on a pseudo-terminal made by Start and keeps all its output in one transcript.
 * ReadSome alone reads the master side; Expect searches the transcript from a cursor that moves
 * past each match, and Wait collects the exit status. Output is drained only inside those two, so
 * a program that prints a lot can block between calls.
 */
#include "support/pty_driver.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>

#include <gtest/gtest.h>

namespace sandbox {

// A status_ of 0 or more means Wait has reaped the child, whose pid may by then belong to another
// process.
PtyDriver::~PtyDriver() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

std::string PtyDriver::Start(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::vector<std::string>& env) {
  if (argv.empty()) return "no program";
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) return std::string("forkpty: ") + std::strerror(errno);
  // A failed chdir or execv shows up later, as status 126 or 127 from Wait, while Start still
  // returns success.
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", "xterm", 1);
    ::unsetenv("SSH_CLIENT");
    // putenv keeps the pointer itself, which stays valid in the child until execv.
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    sigset_t none;
    // The signal mask survives execv, so signals blocked in the test process would stay blocked in
    // the program.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  return "";
}

bool PtyDriver::ReadSome(std::chrono::milliseconds timeout) {
  if (ended_) return false;
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // True means only that the output has not ended; callers must watch their own deadline.
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) {
    out_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got < 0 && errno == EINTR) return true;
  ended_ = true;  // EIO once the last holder of the terminal has closed it
  return false;
}

bool PtyDriver::Expect(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto at = out_.find(text, cursor_); at != std::string::npos) {
      cursor_ = at + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(std::min(left, std::chrono::milliseconds(100)))) {
      if (out_.find(text, cursor_) != std::string::npos) continue;
      ADD_FAILURE() << "expected \"" << text << "\"; transcript:\n" << out_;
      return false;
    }
  }
}

void PtyDriver::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(master_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void PtyDriver::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

// On Linux the master side reports the settings the program made on its own side.
bool PtyDriver::EchoOn() const {
  termios mode{};
  if (::tcgetattr(master_, &mode) != 0) return false;
  return (mode.c_lflag & ECHO) != 0;
}

int PtyDriver::Wait(std::chrono::milliseconds timeout) {
  if (status_ >= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // What is left in the terminal, until a pause shows nothing more is coming.
      for (std::size_t before = out_.size() + 1; before != out_.size();) {
        // A size of 10 that grows to 15 earns another round; an unchanged size ends the loop.
        before = out_.size();
        if (!ReadSome(std::chrono::milliseconds(50))) break;
      }
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // After the output has ended ReadSome returns at once, and the sleep keeps this from spinning.
    if (!ReadSome(std::chrono::milliseconds(50))) ::usleep(20000);
  }
  ADD_FAILURE() << "the program did not end; transcript:\n" << out_;
  return -1;
}

}  // namespace sandbox
