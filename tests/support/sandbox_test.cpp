// The sandbox itself: writes stay inside, the network is loopback only, and the helpers lay what
// they promise.
#include "support/sandbox.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// Gives the tests below the fixture of sandbox::Test. The SandboxProbe tests use plain TEST
// because they do their work only when one of these tests starts this binary again.
class SandboxTest : public sandbox::Test {};

// Uses lstat, so a dangling symlink still counts as existing. Any lstat failure reads as absent,
// not just ENOENT.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST_F(SandboxTest, HostWritesStayInTheOverlayAndVanishOnReset) {
  const std::vector<std::string> paths = {"/etc/zib-sandbox-probe", "/var/lib/zib-sandbox-probe",
                                          "/usr/local/bin/zib-sandbox-probe",
                                          "/root/zib-sandbox-probe", "/tmp/zib-sandbox-probe",
                                          "/run/zib-sandbox-probe"};
  for (const auto& path : paths) {
    sandbox::WriteFile(path, "probe\n");
    EXPECT_EQ(sandbox::ReadFile(path), "probe\n") << path;
  }
  // The account is a second kind of probe: it has to be found through the system's user lookup now
  // and be gone from it after the reset.
  uid_t uid = sandbox::CreateUser("zibprobe");
  ASSERT_NE(uid, static_cast<uid_t>(-1));
  ASSERT_NE(getpwnam("zibprobe"), nullptr);

  // An empty string means the reset worked. A failed reset ends the test here, since the checks
  // below would only report its consequences.
  ASSERT_EQ(sandbox::ResetOverlay(), "");
  for (const auto& path : paths) EXPECT_FALSE(Exists(path)) << path;
  EXPECT_EQ(getpwnam("zibprobe"), nullptr);
}

TEST_F(SandboxTest, EveryHostDirectoryIsOverlaid) {
  std::string out;
  // Raw output (-r) separates the columns by a single space, so a line reads "/etc overlay" and
  // the substring match below can work. Aligned columns would be padded.
  ASSERT_EQ(sandbox::Run({"findmnt", "-rn", "-o", "TARGET,FSTYPE"}, &out), 0) << out;
  for (const auto& dir : sandbox::OverlaidDirs()) {
    EXPECT_THAT(out, HasSubstr(dir + " overlay")) << dir;
  }
}

// Compares whole strings, so the directory must be spelled as in OverlaidDirs; a directory below
// an overlaid one does not match.
bool Overlaid(const std::string& dir) {
  const auto& dirs = sandbox::OverlaidDirs();
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

// Creates a file or, for a path ending in "/", a directory; returns 0 or the errno.
int Create(const std::string& path) {
  // The path must not be empty, because back() is called on it unchecked.
  if (path.back() == '/') return mkdir(path.c_str(), 0755) == 0 ? 0 : errno;
  // O_EXCL turns an existing file into EEXIST, so a leftover probe is never mistaken for a
  // successful creation.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Tries the root, the source tree, the directory beside it and each top-level directory that has
// no overlay. The errno matters as much as the failure: EROFS shows that the mount refuses, where
// a missing parent would give ENOENT.
TEST_F(SandboxTest, NothingCanBeCreatedOutsideTheOverlays) {
  const std::string source = sandbox::SourceDir();
  const std::string beside = std::filesystem::path(source).parent_path().string();
  std::vector<std::string> paths = {"/zib-sandbox-probe", "/zib-sandbox-probe/",
                                    beside + "/zib-sandbox-probe", beside + "/zib-sandbox-probe/",
                                    source + "/zib-sandbox-probe"};
  // Every top-level directory that is not overlaid, whatever this machine has (/work, /boot, /mnt).
  for (const auto& entry : std::filesystem::directory_iterator("/")) {
    const std::string dir = entry.path().string();
    // A symlink such as /bin leading to usr/bin is skipped, because a probe through it would land
    // in the target directory, which may well be overlaid.
    if (entry.is_symlink() || !entry.is_directory() || Overlaid(dir)) continue;
    paths.push_back(dir + "/zib-sandbox-probe");
  }
  for (const auto& path : paths) {
    int err = Create(path);
    EXPECT_NE(err, 0) << path << " was created";
    // procfs does not let programs create files in it and may refuse with another error, so there
    // only the failure itself is required.
    if (path.rfind("/proc/", 0) != 0) {
      EXPECT_EQ(err, EROFS) << path << ": " << std::strerror(err);
    }
  }
  // Looks again after a reset, when no overlay content can account for a probe that is still
  // there.
  ASSERT_EQ(sandbox::ResetOverlay(), "");
  for (const auto& path : paths) EXPECT_FALSE(Exists(path)) << path;
}

TEST_F(SandboxTest, KernelTunablesAreReadOnly) {
  // Writing back the value read would change nothing even if it got through.
  for (const char* name : {"/proc/sys/kernel/hostname", "/proc/sys/net/ipv4/ip_forward",
                           "/sys/class/net/lo/mtu"}) {
    const std::string path = name;
    std::string value = sandbox::ReadFile(path);
    EXPECT_FALSE(value.empty()) << path;
    // Only the open is tried and nothing is written. EROFS rather than EACCES shows that the mount
    // refuses, not the file's mode.
    int fd = open(path.c_str(), O_WRONLY);
    EXPECT_LT(fd, 0) << path << " opened for writing";
    EXPECT_EQ(errno, EROFS) << path << ": " << std::strerror(errno);
    if (fd >= 0) close(fd);
  }
}

TEST_F(SandboxTest, SourceIsReadableAndBuildWritable) {
  EXPECT_THAT(sandbox::ReadFile(sandbox::SourceDir() + "/CMakeLists.txt"), HasSubstr("project("));
  const std::string probe = sandbox::BuildDir() + "/zib-sandbox-probe";
  sandbox::WriteFile(probe, "probe\n");
  EXPECT_EQ(sandbox::ReadFile(probe), "probe\n");
  // The build directory is really written to, so the test removes its own probe.
  EXPECT_EQ(unlink(probe.c_str()), 0);
  // The working directory at entry lies in the build directory (ctest starts tests there).
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Run from elsewhere, the test skips this part. The relative name is resolved from the working
  // directory the process already holds, so this also fails if that directory still lies on a
  // read-only mount, even when the absolute path above works.
  if (std::string(cwd).rfind(sandbox::BuildDir(), 0) == 0) {
    EXPECT_EQ(Create("zib-sandbox-probe"), 0);
    EXPECT_EQ(unlink("zib-sandbox-probe"), 0);
  }
}

// Shared by the probe, which creates a segment under this key, and the outer test, which looks for
// the same key afterwards.
constexpr key_t kProbeKey = 0x7a1b5eed;
constexpr const char* kProbeHost = "zib-sandbox-probe";

// Run only as the inner program of NestedSandboxKeepsHostNameAndIpcToItself.
TEST(SandboxProbe, ChangesHostNameAndIpc) {
  // In an ordinary run of the binary the variable is unset and the probe skips itself, so the
  // outer sandbox's host name is left alone.
  if (getenv("ZIB_SANDBOX_PROBE") == nullptr) GTEST_SKIP() << "run by another test";
  EXPECT_EQ(sethostname(kProbeHost, std::strlen(kProbeHost)), 0) << std::strerror(errno);
  // The segment is deliberately not removed here: if the IPC namespace were shared, it would still
  // be there when the outer test looks.
  EXPECT_GE(shmget(kProbeKey, 4096, IPC_CREAT | 0600), 0) << std::strerror(errno);
}

TEST_F(SandboxTest, NestedSandboxKeepsHostNameAndIpcToItself) {
  char self[4096] = {};
  // readlink adds no terminating zero. The zeroed buffer and the size less one guarantee it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char before[256] = {};
  ASSERT_EQ(gethostname(before, sizeof before), 0);
  setenv("ZIB_SANDBOX_PROBE", "1", 1);
  std::string out;
  // This binary again, in a sandbox of its own (a third level would pass overlayfs's stacking
  // limit); sandbox-exec enters the same way.
  int status = sandbox::Run({self, "--gtest_filter=SandboxProbe.*"}, &out);
  // Cleared before the first assertion that could leave the function, so the probe stays skipped
  // if this process runs it later.
  unsetenv("ZIB_SANDBOX_PROBE");
  ASSERT_EQ(status, 0) << out;
  // The exit status alone proves little, since a skipped probe also ends with 0. The filter
  // matches both probes, but only the one whose variable is set runs, hence exactly one passed
  // test.
  EXPECT_THAT(out, HasSubstr("[  PASSED  ] 1 test"));
  char after[256] = {};
  ASSERT_EQ(gethostname(after, sizeof after), 0);
  EXPECT_STREQ(after, before);
  // Size 0 without IPC_CREAT only looks the key up. ENOENT then says that no such segment exists
  // here.
  EXPECT_LT(shmget(kProbeKey, 0, 0), 0);
  EXPECT_EQ(errno, ENOENT);
}

constexpr const char* kProbeSocket = "/run/zib-sandbox-probe.sock";

// Run only as the inner program of HostDaemonSocketsAreOutOfReach.
TEST(SandboxProbe, CannotReachTheOuterSocket) {
  if (getenv("ZIB_SANDBOX_SOCKET_PROBE") == nullptr) GTEST_SKIP() << "run by another test";
  // The file must be visible first; otherwise connect would fail with ENOENT and show nothing
  // about the overlay.
  ASSERT_TRUE(Exists(kProbeSocket));
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strcpy(at.sun_path, kProbeSocket);
  EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The socket file is found but no listener is bound to this inode, which is what ECONNREFUSED
  // reports.
  EXPECT_EQ(errno, ECONNREFUSED);
  close(s);
}

// A daemon's socket under /run (systemd, D-Bus, a database) would let a test drive the host's
// services. Seen through the overlay a socket file is another inode, bound to nothing: the outer
// sandbox plays the host here.
TEST_F(SandboxTest, HostDaemonSocketsAreOutOfReach) {
  int server = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strcpy(at.sun_path, kProbeSocket);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
  // With a listening backlog, a connect that did reach this socket would succeed without any
  // accept, so the probe would notice it.
  ASSERT_EQ(listen(server, 1), 0);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  setenv("ZIB_SANDBOX_SOCKET_PROBE", "1", 1);
  std::string out;
  int status = sandbox::Run({self, "--gtest_filter=SandboxProbe.CannotReachTheOuterSocket"}, &out);
  unsetenv("ZIB_SANDBOX_SOCKET_PROBE");
  // Closed only after the inner run. Closed earlier, the socket would refuse connections for
  // everyone and the probe would pass for the wrong reason.
  close(server);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("[  PASSED  ] 1 test"));
}

TEST_F(SandboxTest, SandboxRunRunsProgramsThatRunPrograms) {
  const std::string kept = sandbox::BuildDir() + "/zib-sandbox-probe";
  std::string out;
  // One command covers several rules: a write to /etc, a pipeline of child programs turning
  // "inner" into "INNER", a write to the build directory, and a touch in the root that must fail.
  // The "|| true" keeps the status at 0, so that failure is seen only through its message in the
  // output.
  int status = sandbox::Run(
      {sandbox::BuildDir() + "/tests/support/sandbox-exec", "--", "/bin/sh", "-c",
       "echo inner > /etc/zib-sandbox-probe && cat /etc/zib-sandbox-probe | tr a-z A-Z && "
       "echo kept > " + kept + " && { touch /zib-sandbox-probe || true; }"},
      &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("INNER\n"));
  EXPECT_THAT(out, HasSubstr("Read-only file system"));
  // The inner write to /etc must not show in the outer sandbox, while the file in the build
  // directory must, because that directory is shared by both.
  EXPECT_FALSE(Exists("/etc/zib-sandbox-probe"));
  EXPECT_EQ(sandbox::ReadFile(kept), "kept\n");
  unlink(kept.c_str());
}

TEST_F(SandboxTest, OnlyLoopbackIsReachable) {
  std::string out;
  ASSERT_EQ(sandbox::Run({"ip", "-o", "link"}, &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("lo:"));
  // With -o each interface takes one line, so a single newline means that "lo" is the only one.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

  // A documentation address: no route, refused at once, nothing sent.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in far{};
  far.sin_family = AF_INET;
  far.sin_port = htons(80);
  inet_pton(AF_INET, "192.0.2.1", &far.sin_addr);
  EXPECT_NE(connect(s, reinterpret_cast<sockaddr*>(&far), sizeof far), 0);
  EXPECT_EQ(errno, ENETUNREACH);
  close(s);

  // Loopback works: listen and connect.
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the kernel picks a free one; getsockname below reads it back into
  // the same address for the client.
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof local;
  getsockname(server, reinterpret_cast<sockaddr*>(&local), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection from the listen backlog, so one thread can play both ends
  // without calling accept.
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  close(client);
  close(server);
}

TEST_F(SandboxTest, UpdateServerNameIsLoopback) {
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  ASSERT_EQ(getaddrinfo(ZIB_UPDATE_HOST, "443", &hints, &res), 0);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");
  freeaddrinfo(res);
}

TEST_F(SandboxTest, ProcessesOfTheHostAreNotVisible) {
  // The sandbox's own process 1 is its reaper; the host's processes are out of sight.
  EXPECT_EQ(getppid(), 1);
  int processes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Each process has a directory in /proc named by its number; other entries start with a
    // letter. The cast is needed because isdigit is undefined for negative char values.
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++processes;
  }
  // Leaves room for the reaper, this binary and one more process; a visible host would show far
  // more.
  EXPECT_LE(processes, 3);
}

TEST_F(SandboxTest, StandInsAreFoundFirstOnPath) {
  std::string path = sandbox::InstallStandInOnPath("uname", "#!/bin/sh\necho stand-in \"$@\"\n");
  std::string out;
  EXPECT_EQ(sandbox::Run({"uname", "-r"}, &out), 0);
  EXPECT_EQ(out, "stand-in -r\n");
  sandbox::InstallStandIn("/usr/sbin/zib-fake-tool", "#!/bin/sh\nexit 7\n");
  EXPECT_EQ(sandbox::Run({"/usr/sbin/zib-fake-tool"}), 7);
  ASSERT_EQ(sandbox::ResetOverlay(), "");
  // Drops the first run's text, so the comparison below sees only what the real uname prints after
  // the reset.
  out.clear();
  EXPECT_EQ(sandbox::Run({"uname", "-s"}, &out), 0);
  EXPECT_EQ(out, "Linux\n");
  EXPECT_FALSE(Exists(path));
}

TEST_F(SandboxTest, PlaysAnotherDistribution) {
  sandbox::PlayDistribution("ID=\"rhel\"\nVERSION_ID=\"8.6\"\n",
                            "Red Hat Enterprise Linux release 8.6 (Ootpa)\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/os-release"), "ID=\"rhel\"\nVERSION_ID=\"8.6\"\n");
  EXPECT_FALSE(Exists("/etc/debian_version"));
  struct stat st {};
  // lstat does not follow links, so a regular file here means the usual symlink to
  // /usr/lib/os-release was replaced. Writing through the link would have changed its target.
  ASSERT_EQ(lstat("/etc/os-release", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The stock link target is untouched.
  EXPECT_NE(sandbox::ReadFile("/usr/lib/os-release").find("debian"), std::string::npos);
}

TEST_F(SandboxTest, LaysATree) {
  // A name ending in "/" makes a directory and its content is left empty; other names make files.
  // Missing parents are created.
  sandbox::LayTree("/var/quv", {{"etc/config", "A=\"1\"\n"}, {"data/rules/", ""}});
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/config"), "A=\"1\"\n");
  EXPECT_TRUE(std::filesystem::is_directory("/var/quv/data/rules"));
}

TEST_F(SandboxTest, RefusesToRunTestsWithoutRoot) {
  sandbox::CreateUser("zibnobody");
  std::string exe = sandbox::BuildDir() + "/tests/support/sandbox-exec";
  std::string out;
  // Drops user, group and supplementary groups before starting sandbox-exec, so a group named like
  // the user has to exist too.
  int status = sandbox::Run({"setpriv", "--reuid=zibnobody", "--regid=zibnobody", "--clear-groups",
                             exe, "--", "/bin/true"},
                            &out);
  // sandbox-exec also returns 2 for wrong usage, so the message is checked as well. Had it entered
  // the sandbox, /bin/true would have given 0.
  EXPECT_EQ(status, 2) << out;
  EXPECT_THAT(out, HasSubstr("refusing to run tests outside the sandbox"));
}

}  // namespace
