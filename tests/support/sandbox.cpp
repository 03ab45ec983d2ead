#include "support/sandbox.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <net/if.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

extern char** environ;

namespace sandbox {
namespace {

constexpr const char* kRoot = "/dev/shm/zib-sandbox";

bool g_inside = false;
// Only ever counts up, so a new generation starts from names the old one did not use, even if some
// of its files could not be removed.
int g_generation = 0;
std::string g_path_at_entry;
// The build directory as the mount table names it (links resolved), and the directory as opened
// before the overlays hid it, when it lies below an overlaid directory: each overlay generation
// binds it back in place. -1 otherwise.
std::string g_build;
int g_build_fd = -1;

// Leaves by _exit, so no exit handlers or static destructors run in a half-built sandbox or a
// forked copy.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "sandbox: %s\nsandbox: refusing to run tests outside the sandbox\n",
               what.c_str());
  std::fflush(stderr);
  _exit(2);
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Treats every path as absolute: "a/b" makes /a and then /a/b. Directories that exist keep their
// mode, and the umask still cuts the mode of new ones.
bool MakeDirs(const std::string& path, mode_t mode = 0755) {
  std::string partial;
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string Generation(int n) { return fmt::format("{}/g{}", kRoot, n); }

// Declared early because MountGeneration needs it, while its definition belongs with the build
// directory's other mounts.
std::string RebindBuild();

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  // Returning 0 lets the walk go on after an entry that could not be removed.
  return 0;
}
void RemoveTree(const std::string& path) {
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
  // FTW_PHYS does not follow links and FTW_MOUNT stays on one file system, so the walk cannot
  // leave the tree.
  nftw(path.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Copies content only, not mode or owner. An empty source counts as a failure, because inserting
// no characters sets the stream's fail bit.
bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  if (!in || !out) return false;
  out << in.rdbuf();
  return static_cast<bool>(out);
}

// The /etc base layer: what every test sees before it changes anything.
std::string PrepareEtcBase() {
  // Lies beside the generations, not inside one, so that removing a generation leaves it in place
  // for the next.
  std::string base = fmt::format("{}/base/etc", kRoot);
  if (!MakeDirs(base)) return Errno("create " + base);
  std::string hosts = base + "/hosts";
  if (!CopyFile("/etc/hosts", hosts)) return "cannot copy /etc/hosts";
  std::ofstream out(hosts, std::ios::app);
  out << "127.0.0.1\t" << ZIB_UPDATE_HOST << "\n";
  if (!out) return "cannot write " + hosts;
  return "";
}

// Lays generation n over the host. For n = 2 the changes to /etc land in
// /dev/shm/zib-sandbox/g2/etc/u, with the overlay's work directory next to it, as overlayfs wants
// both on one file system.
std::string MountGeneration(int n) {
  std::string gen = Generation(n);
  for (const auto& dir : OverlaidDirs()) {
    std::string upper = gen + dir + "/u";
    std::string work = gen + dir + "/w";
    if (!MakeDirs(upper) || !MakeDirs(work)) return Errno("create " + upper);
    std::string lower = dir;
    // The leftmost lower layer wins, so the prepared hosts file hides the host's and everything
    // else in /etc shows through.
    if (dir == "/etc") lower = fmt::format("{}/base/etc:/etc", kRoot);
    std::string options = fmt::format("lowerdir={},upperdir={},workdir={}", lower, upper, work);
    if (mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) != 0) {
      return Errno("overlay on " + dir);
    }
  }
  // Must follow the overlays, which would otherwise cover the bind again.
  if (auto err = RebindBuild(); !err.empty()) return err;
  std::string scratch = gen + "/scratch";
  if (!MakeDirs(scratch, 0777)) return Errno("create " + scratch);
  // The umask may have narrowed the mode given to mkdir, and the sticky bit is added here.
  chmod(scratch.c_str(), 01777);
  return "";
}

std::string UnmountGeneration() {
  for (const auto& dir : OverlaidDirs()) {
    // A lazy unmount works even while files or a working directory are in use, and takes along
    // mounts below it, such as the build directory's bind.
    if (umount2(dir.c_str(), MNT_DETACH) != 0) return Errno("unmount overlay on " + dir);
  }
  return "";
}

std::string LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket");
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string err;
  // The flags are read first so that setting them keeps those already there.
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    err = Errno("get flags of lo");
  } else {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) err = Errno("bring lo up");
  }
  close(fd);
  return err;
}

struct Mount {
  std::string point;
  std::string fstype;
  bool read_only = false;
};

// mountinfo escapes blanks and backslashes in paths as octal ("\040").
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        // For "\040" the value runs 0, 4, 32, which is a blank. A backslash without three octal
        // digits after it is copied unchanged.
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// This namespace's mounts in mount order (a later mount at a point hides the earlier ones).
std::vector<Mount> Mounts() {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::vector<Mount> mounts;
  std::string line;
  while (std::getline(mountinfo, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point, options, field;
    fields >> id >> parent >> devno >> root >> point >> options;
    // A varying number of optional fields stands before the lone dash; the file system type comes
    // right after it.
    while (fields >> field && field != "-") {
    }
    Mount m;
    m.point = Unescape(point);
    fields >> m.fstype;
    // Looks at the options of the mount itself, where "ro" comes first when present, and not at
    // those of the file system behind it.
    m.read_only = options == "ro" || options.rfind("ro,", 0) == 0;
    mounts.push_back(m);
  }
  return mounts;
}

// A directory counts as below itself. The slash test keeps "/etcetera" from passing as below
// "/etc".
bool Below(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

// The per-mount flags a bind remount must repeat to keep them.
unsigned long KeptFlags(const std::string& point) {
  struct statvfs st {};
  // The result leaves out read-only, which RemountBind decides; a failed query keeps no flags.
  if (statvfs(point.c_str(), &st) != 0) return 0;
  unsigned long flags = 0;
  if (st.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (st.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (st.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (st.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (st.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (st.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

std::string RemountBind(const std::string& point, bool read_only) {
  // With MS_BIND the remount changes this mount point only, so the file system stays writable for
  // the host.
  unsigned long flags = MS_REMOUNT | MS_BIND | KeptFlags(point) | (read_only ? MS_RDONLY : 0);
  if (mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0) {
    return Errno(std::string(read_only ? "make read-only: " : "make writable: ") + point);
  }
  return "";
}

// Mounts left as they are: the process table is mounted fresh (its /proc/sys is bound read-only
// below), terminals are allocated in /dev/pts, where nothing else can be created, and an
// automounter's trigger holds nothing (touching it could wait on a daemon outside).
bool KeptAsIs(const Mount& m) {
  return Below(m.point, "/proc") || Below(m.point, "/dev/pts") || m.fstype == "autofs";
}

// Every mount of the host turns read-only in this namespace: / and every top-level directory, so
// that nothing can be created beside the overlaid directories (next to the checkout, say).
std::string MakeHostReadOnly() {
  for (const auto& m : Mounts()) {
    if (KeptAsIs(m)) continue;
    struct stat st {};
    if (stat(m.point.c_str(), &st) != 0) continue;  // a mount point deleted on the host
    if (auto err = RemountBind(m.point, true); !err.empty()) return err;
  }
  return "";
}

// The build directory stays writable: its own bind mount, writable, over the read-only host.
std::string KeepBuildWritable() {
  // The mount table lists resolved paths, and Verify compares its entries with this one.
  char* real = realpath(BuildDir().c_str(), nullptr);
  if (real == nullptr) return Errno("find the build directory " + BuildDir());
  g_build = real;
  free(real);
  const std::string& build = g_build;
  // Binding the directory onto itself makes it a mount of its own, with flags apart from the mount
  // around it. The new mount starts out read-only like its source, hence the remount that follows.
  if (mount(build.c_str(), build.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Errno("bind the build directory " + build);
  }
  if (auto err = RemountBind(build, false); !err.empty()) return err;
  for (const auto& dir : OverlaidDirs()) {
    if (!Below(build, dir)) continue;
    // Opened after the bind and before any overlay, so the descriptor refers to the writable
    // mount. It stays open for the later generations, but is not passed to programs the tests
    // start.
    g_build_fd = open(build.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_build_fd < 0) return Errno("open the build directory " + build);
  }
  return "";
}

// An overlay over a directory that holds the build directory hides the writable bind; put it back.
std::string RebindBuild() {
  if (g_build_fd < 0) return "";
  const std::string& build = g_build;
  // This link leads to the opened directory itself, although its path now ends in the overlay.
  std::string from = fmt::format("/proc/self/fd/{}", g_build_fd);
  if (mount(from.c_str(), build.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Errno("bind the build directory " + build + " into the overlay");
  }
  return "";
}

// The kernel's tunables: readable, never writable from a test.
std::string ProcSysReadOnly() {
  // Only a mount point can be remounted, so the directory is first bound onto itself.
  if (mount("/proc/sys", "/proc/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    return Errno("bind /proc/sys");
  }
  return RemountBind("/proc/sys", true);
}

// Reads back what the kernel says, rather than trusting the set-up calls.
std::string Verify() {
  std::map<std::string, Mount> visible;
  for (const auto& m : Mounts()) visible[m.point] = m;  // the last mount at a point is the visible one
  for (const auto& dir : OverlaidDirs()) {
    // A directory missing from the table gets an empty entry here and so counts as not overlaid.
    if (visible[dir].fstype != "overlay") return dir + " is not overlaid";
  }
  const std::string& build = g_build;
  for (const auto& [point, m] : visible) {
    if (m.read_only || KeptAsIs(m) || Below(point, "/dev/shm") || point == build) continue;
    bool overlaid = false;
    // A writable mount at /run/lock passes because /run is overlaid; one at /mnt would be
    // reported.
    for (const auto& dir : OverlaidDirs()) overlaid = overlaid || Below(point, dir);
    if (!overlaid) return point + " is writable";
  }
  struct statvfs st {};
  if (statvfs("/proc/sys", &st) != 0 || !(st.f_flag & ST_RDONLY)) return "/proc/sys is writable";
  if (statvfs(build.c_str(), &st) != 0 || (st.f_flag & ST_RDONLY)) {
    return "the build directory " + build + " is not writable";
  }
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return Errno("list interfaces");
  std::string err;
  // The list ends with an entry whose index is 0. Anything besides lo would mean the process is
  // not in a bare network namespace.
  for (auto* n = names; n->if_index != 0; ++n) {
    if (std::string(n->if_name) != "lo") err = std::string("interface ") + n->if_name + " is present";
  }
  if_freenameindex(names);
  return err;
}

// Sets up the namespace's mounts. Runs as process 1 of the new process namespace.
std::string SetUp() {
  // Has to come first: on a shared mount tree the mounts made below would spread to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Errno("make mounts private");
  }
  // Shows the processes of the new namespace, which KillAndReap relies on when it looks up a pid.
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return Errno("mount /proc");
  }
  if (auto err = ProcSysReadOnly(); !err.empty()) return err;
  if (auto err = MakeHostReadOnly(); !err.empty()) return err;
  if (auto err = KeepBuildWritable(); !err.empty()) return err;
  // Mounted after the host has turned read-only, so this one stays writable; it holds all layers
  // and scratch files.
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return Errno("mount tmpfs on /dev/shm");
  }
  if (!MakeDirs(kRoot, 0700)) return Errno("create sandbox root");
  // The /etc overlay names this directory as a lower layer, so it must exist before the first
  // generation is mounted.
  if (auto err = PrepareEtcBase(); !err.empty()) return err;
  if (auto err = MountGeneration(0); !err.empty()) return err;
  if (auto err = LoopbackUp(); !err.empty()) return err;
  return Verify();
}

// An end by signal 9 becomes 137, as in a shell.
int StatusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 1;
}

// Process 1 of the namespace: reaps every orphan until the test process ends, then leaves with
// its status; the kernel then ends whatever is left in the namespace.
[[noreturn]] void Init(pid_t tests) {
  for (;;) {
    int wstatus = 0;
    pid_t pid = waitpid(-1, &wstatus, 0);
    if (pid == tests) _exit(StatusOf(wstatus));
    // No child left without having seen the test process end is an error, not a success.
    if (pid < 0 && errno != EINTR) _exit(1);
  }
}

// FAIL returns from the function it stands in, which must be void. Called from the fixture's
// SetUp, the failure also keeps the test body from running.
void CheckTest(const std::string& err) {
  if (!err.empty()) FAIL() << err;
}

}  // namespace

// No entry lies inside another, so the order of mounting and unmounting does not matter. An added
// directory must exist on the host, or its overlay cannot be mounted.
const std::vector<std::string>& OverlaidDirs() {
  static const std::vector<std::string> dirs = {"/etc", "/var", "/usr", "/root", "/home",
                                                "/opt", "/srv", "/tmp", "/run"};
  return dirs;
}

void Enter() {
  if (geteuid() != 0) Die("tests must run as root (the sandbox needs namespaces and mounts)");
  // Output still buffered at a fork would be written once by each process.
  std::fflush(nullptr);
  // The new process namespace applies to children only, so the fork that follows creates its
  // process 1.
  if (unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC) != 0) {
    Die(Errno("unshare"));
  }
  pid_t init = fork();
  if (init < 0) Die(Errno("fork"));
  if (init > 0) {
    // The process the caller started: waits outside the new process namespace.
    int wstatus = 0;
    while (waitpid(init, &wstatus, 0) < 0) {
      if (errno != EINTR) Die(Errno("wait"));
    }
    _exit(StatusOf(wstatus));
  }
  // If the waiting process is killed, process 1 dies too, and with it the whole namespace.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  char cwd[4096];
  bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
  if (auto err = SetUp(); !err.empty()) Die(err);
  // The working directory still refers to the host's directory under the new mounts (the real
  // /tmp, the read-only view of the build directory); take the same path in the sandbox.
  if (!have_cwd || chdir(cwd) != 0) {
    if (chdir("/") != 0) Die(Errno("enter /"));
  }
  // The tests get a process of their own, so that process 1 is free to reap orphans.
  pid_t tests = fork();
  if (tests < 0) Die(Errno("fork"));
  if (tests > 0) Init(tests);
  // A forked child does not inherit this setting, so it is made again.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  g_inside = true;
  if (const char* path = getenv("PATH")) g_path_at_entry = path;
  setenv("ZIB_SANDBOX", kRoot, 1);
}

bool Inside() { return g_inside; }

std::string SourceDir() {
  const char* dir = getenv("ZIB_SOURCE_DIR");
  return dir ? dir : ZIB_SOURCE_DIR_DEFAULT;
}

std::string BuildDir() {
  const char* dir = getenv("ZIB_BUILD_DIR");
  return dir ? dir : ZIB_BUILD_DIR_DEFAULT;
}

// Swaps the current generation for an empty one. Once the old overlays are gone a failure ends the
// process instead of being returned, since no later test could run as intended.
std::string ResetOverlay() {
  if (!g_inside) return "not inside the sandbox";
  char cwd[4096];
  // Taken before the unmount, after which the path could no longer be found.
  bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
  if (auto err = UnmountGeneration(); !err.empty()) return err;
  RemoveTree(Generation(g_generation));
  ++g_generation;
  if (auto err = MountGeneration(g_generation); !err.empty()) Die(err);
  if (auto err = Verify(); !err.empty()) Die(err);
  // The old working directory lies in a detached layer; take the same path in the new one.
  if (have_cwd && chdir(cwd) != 0) chdir("/");
  setenv("PATH", g_path_at_entry.c_str(), 1);
  return "";
}

std::string ScratchDir() { return Generation(g_generation) + "/scratch"; }

void Test::SetUp() { CheckTest(ResetOverlay()); }

void WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) {
    FAIL() << Errno("create parent of " + path);
  }
  struct stat st {};
  // Opening the path would follow the link and overwrite its target. lstat looks at the link
  // itself, so a dangling one is found too.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a full file system shows in the check below.
  out.close();
  if (!out) FAIL() << "cannot write " << path;
  // Sets the exact mode, whatever the umask, also on a file that existed before.
  if (chmod(path.c_str(), mode) != 0) FAIL() << Errno("chmod " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // FAIL cannot be used in a function that returns a value, so the test goes on with an empty
    // text.
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void LayTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    std::string path = root.empty() ? name : root + "/" + name;
    // With root "/srv" the key "d/" makes /srv/d and the key "d/f" writes a file in it. The map is
    // sorted, so the directory comes first.
    if (!path.empty() && path.back() == '/') {
      if (!MakeDirs(path)) FAIL() << Errno("create " + path);
      continue;
    }
    WriteFile(path, content);
  }
}

void InstallStandIn(const std::string& path, std::string_view script) {
  WriteFile(path, script, 0755);
}

std::string InstallStandInOnPath(const std::string& name, std::string_view script) {
  std::string dir = Generation(g_generation) + "/bin";
  std::string path = dir + "/" + name;
  InstallStandIn(path, script);
  std::string current = getenv("PATH") ? getenv("PATH") : "";
  if (current.rfind(dir + ":", 0) != 0) setenv("PATH", (dir + ":" + current).c_str(), 1);
  return path;
}

int Run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    // Close-on-exec leaves the program only the copies on 1 and 2.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    // While this process held a write end, the read loop would never see the end of the output.
    // Reading comes before waiting, because a program facing a full pipe could not exit.
    close(pipefd[1]);
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(pipefd[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
  }
  if (rc != 0) return -1;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

ScopedTmpfs::ScopedTmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
  // The result is ignored because the directory may exist already; a real problem makes the mount
  // fail, which mounted() reports.
  mkdir(dir.c_str(), 0755);
  mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

bool ScopedTmpfs::MakeReadOnly() {
  // Without MS_BIND the file system itself turns read-only. The kernel refuses this while a file
  // on it is open for writing.
  return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

pid_t SpawnBackground(const std::vector<std::string>& argv, const std::string& log,
                      std::string* error) {
  // A copy of its own gives the writable strings that the argument vector asks for.
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& a : words) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string out = log.empty() ? "/dev/null" : log;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Actions run in the order they were added, so 1 already points to the log when it is copied to
  // 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    if (error != nullptr) *error = fmt::format("cannot start {}: {}", argv[0], std::strerror(rc));
    return -1;
  }
  return pid;
}

std::ostream& operator<<(std::ostream& os, const Stat& s) {
  return os << std::oct << s.mode << std::dec << " " << s.uid << ":" << s.gid;
}

Stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask drops the file type: 0100644 becomes 0644. After a failed lstat all three values are
  // zero.
  return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

void KillAndReap(pid_t& pid) {
  // To kill, 0 means the caller's own process group and -1 every process it may signal.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int wstatus = 0;
  int rc;
  while ((rc = waitpid(pid, &wstatus, 0)) < 0 && errno == EINTR) {
  }
  // Not our child (a daemon a stand-in left behind): the sandbox's reaper collects it, so wait
  // until it is gone from the process table, or a later process listing still sees its name.
  if (rc < 0 && errno == ECHILD) {
    const std::string entry = "/proc/" + std::to_string(pid);
    // Waits at most 500 times 10 ms, about five seconds.
    for (int i = 0; i < 500 && access(entry.c_str(), F_OK) == 0; ++i) usleep(10000);
  }
  pid = -1;
}

NamedProcess::NamedProcess(const std::string& name) {
  std::string copy = ScratchDir() + "/" + name;
  // The process name comes from the executed file's name, hence a copy instead of an argument.
  // CopyFile does not carry over the execute bit.
  if (!CopyFile("/usr/bin/sleep", copy) || chmod(copy.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot make " << copy;
    return;
  }
  std::string error;
  pid_ = SpawnBackground({copy, "1000"}, "", &error);
  if (pid_ < 0) ADD_FAILURE() << error;
}

NamedProcess::~NamedProcess() { KillAndReap(pid_); }

gid_t CreateGroup(const std::string& name, int gid) {
  std::vector<std::string> argv = {"groupadd", "--system"};
  if (gid >= 0) argv.insert(argv.end(), {"--gid", std::to_string(gid)});
  argv.push_back(name);
  std::string out;
  // The failure does not stop the lookup: a group that existed already still yields its id, and an
  // unknown one yields -1 cast to gid_t.
  if (Run(argv, &out) != 0) ADD_FAILURE() << "groupadd " << name << ": " << out;
  struct group* g = getgrnam(name.c_str());
  return g ? g->gr_gid : static_cast<gid_t>(-1);
}

uid_t CreateUser(const std::string& name, int uid, const std::string& group) {
  std::vector<std::string> argv = {"useradd", "--system", "--no-create-home", "--shell",
                                   "/usr/sbin/nologin"};
  if (uid >= 0) argv.insert(argv.end(), {"--uid", std::to_string(uid)});
  // The group must exist by now, for instance through CreateGroup; without one, useradd applies
  // its own default.
  if (!group.empty()) argv.insert(argv.end(), {"--gid", group});
  argv.push_back(name);
  std::string out;
  if (Run(argv, &out) != 0) ADD_FAILURE() << "useradd " << name << ": " << out;
  struct passwd* p = getpwnam(name.c_str());
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}

void PlayDistribution(std::string_view os_release, std::string_view redhat_release) {
  WriteFile("/etc/os-release", os_release);
  if (!redhat_release.empty()) {
    WriteFile("/etc/redhat-release", redhat_release);
    unlink("/etc/debian_version");
  }
}

}  // namespace sandbox
