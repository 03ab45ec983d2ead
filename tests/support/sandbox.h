// The test sandbox. The programs work on fixed absolute paths as root; tests exercise exactly that
// inside a private mount, network, process, host-name (UTS) and IPC namespace where copy-on-write
// overlays lie over the host directories, so every write vanishes when the test binary exits.
//
// Layout inside: every mount of the host is read-only (/ itself and every top-level directory, so
// nothing can be created beside the checkout; /sys; /proc/sys on a fresh /proc), except the
// overlaid directories (OverlaidDirs()) and the build directory, which is bound writable (also
// when it lies below an overlaid directory). A private tmpfs on /dev/shm holds the sandbox's own
// files; each overlay generation has its upper layers and a scratch directory there. /etc carries
// a base layer under the per-test layer: /etc/hosts maps the update server's host name to
// 127.0.0.1. The working directory at entry is taken again by its path, inside the sandbox.
//
// Sandboxes nest one level (a test may run sandbox-exec, or a test binary): overlayfs allows two
// overlays stacked, no more.
#pragma once

#include <sys/types.h>

#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace sandbox {

// The checkout and the build directory the tests were built from (ZIB_SOURCE_DIR and
// ZIB_BUILD_DIR in the environment override them).
std::string SourceDir();
std::string BuildDir();

// The host directories that are overlaid; everything else of the host is read-only.
const std::vector<std::string>& OverlaidDirs();

// Enters the sandbox. Returns only in the process that is to run the tests, inside the sandbox;
// every other process of the set-up exits with the test process's status. A sandbox that cannot
// be set up or verified ends the program with status 2 and a message on standard error: tests
// never run unprotected.
void Enter();

// True in a process that Enter() has returned in.
bool Inside();

// Throws away every change since the last reset: fresh upper layers over the host directories,
// a fresh scratch directory, PATH as it was at entry. Returns an error text, empty on success.
std::string ResetOverlay();

// A directory on the sandbox's tmpfs, outside the overlays, fresh after each reset.
std::string ScratchDir();

// The fixture base class: a fresh overlay for each test.
class Test : public ::testing::Test {
 protected:
  void SetUp() override;
};

// --- Helpers for laying the host a test needs. Each fails the current test on error. ---

// Writes a file at an absolute path, creating its parent directories (0755). A symbolic link at
// the path is replaced by the file.
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// Reads a whole file; fails the test when it cannot be read.
std::string ReadFile(const std::string& path);

// A path's permission bits, owner and group, as lstat sees them (fails the test when it cannot).
struct Stat {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  bool operator==(const Stat&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Stat& s);
Stat StatOf(const std::string& path);

// Lays a tree: each key is a path below root (or absolute when root is empty), each value its
// content. A key ending in "/" makes a directory.
void LayTree(const std::string& root, const std::map<std::string, std::string>& files);

// Installs an executable stand-in (a script with its "#!" line) at an absolute path.
void InstallStandIn(const std::string& path, std::string_view script);

// Installs a stand-in under its program name in a directory placed first on PATH; returns its path.
std::string InstallStandInOnPath(const std::string& name, std::string_view script);

// Creates a system group and a user (no home directory, no login shell); uid/gid -1 lets the
// system choose. Returns the numeric id.
gid_t CreateGroup(const std::string& name, int gid = -1);
uid_t CreateUser(const std::string& name, int uid = -1, const std::string& group = "");

// Plays another distribution: writes /etc/os-release (as a file, never through the stock link),
// and /etc/redhat-release when given; a non-empty redhat_release also removes /etc/debian_version.
void PlayDistribution(std::string_view os_release, std::string_view redhat_release = "");

// A small tmpfs mounted at a directory (created when missing) for a scope, so that a test can fill
// it up or make it read-only; unmounted when the scope ends, however it ends.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& dir, const std::string& options = "size=16k");
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  bool MakeReadOnly();

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Starts a program in the background (argument vector, program by path), standard input from
// /dev/null, standard output and error appended to `log` (/dev/null when empty). Returns its pid,
// or -1 with the cause in *error.
pid_t SpawnBackground(const std::vector<std::string>& argv, const std::string& log,
                      std::string* error);

// Kills a background process with SIGKILL and reaps it; pid becomes -1. Nothing for pid <= 0.
void KillAndReap(pid_t& pid);

// A process whose name is `name` (a copy of sleep under the scratch directory), so that pgrep,
// pidof and ps find a "running daemon"; killed and reaped when the scope ends.
class NamedProcess {
 public:
  explicit NamedProcess(const std::string& name);
  ~NamedProcess();
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Runs a program (argument vector, PATH search) and waits; returns its exit status, or -1 when it
// could not be started or ended by a signal. Standard output and error are captured into *output
// when given.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace sandbox
