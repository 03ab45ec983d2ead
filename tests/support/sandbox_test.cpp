// The sandbox itself: writes stay inside, the network is loopback only, and the helpers lay what
// they promise.
#include "support/sandbox.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

class SandboxTest : public sandbox::Test {};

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
  uid_t uid = sandbox::CreateUser("zibprobe");
  ASSERT_NE(uid, static_cast<uid_t>(-1));
  ASSERT_NE(getpwnam("zibprobe"), nullptr);

  ASSERT_EQ(sandbox::ResetOverlay(), "");
  for (const auto& path : paths) EXPECT_FALSE(Exists(path)) << path;
  EXPECT_EQ(getpwnam("zibprobe"), nullptr);
}

TEST_F(SandboxTest, EveryHostDirectoryIsOverlaid) {
  std::string out;
  ASSERT_EQ(sandbox::Run({"findmnt", "-rn", "-o", "TARGET,FSTYPE"}, &out), 0) << out;
  for (const auto& dir : sandbox::OverlaidDirs()) {
    EXPECT_THAT(out, HasSubstr(dir + " overlay")) << dir;
  }
}

TEST_F(SandboxTest, OnlyLoopbackIsReachable) {
  std::string out;
  ASSERT_EQ(sandbox::Run({"ip", "-o", "link"}, &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("lo:"));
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
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof local;
  getsockname(server, reinterpret_cast<sockaddr*>(&local), &len);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  close(client);
  close(server);
}

TEST_F(SandboxTest, UpdateServerNameIsLoopback) {
  addrinfo hints{};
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
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) ++processes;
  }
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
  ASSERT_EQ(lstat("/etc/os-release", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The stock link target is untouched.
  EXPECT_NE(sandbox::ReadFile("/usr/lib/os-release").find("debian"), std::string::npos);
}

TEST_F(SandboxTest, LaysATree) {
  sandbox::LayTree("/var/quv", {{"etc/config", "A=\"1\"\n"}, {"data/rules/", ""}});
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/config"), "A=\"1\"\n");
  EXPECT_TRUE(std::filesystem::is_directory("/var/quv/data/rules"));
}

TEST_F(SandboxTest, RefusesToRunTestsWithoutRoot) {
  sandbox::CreateUser("zibnobody");
  std::string exe = sandbox::BuildDir() + "/tests/support/sandbox-exec";
  std::string out;
  int status = sandbox::Run({"setpriv", "--reuid=zibnobody", "--regid=zibnobody", "--clear-groups",
                             exe, "--", "/bin/true"},
                            &out);
  EXPECT_EQ(status, 2) << out;
  EXPECT_THAT(out, HasSubstr("refusing to run tests outside the sandbox"));
}

}  // namespace
