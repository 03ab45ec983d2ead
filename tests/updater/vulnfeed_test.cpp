#include "updater/vulnfeed.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "updater/recording_logger.h"
#include "updater/vulsconfig.h"

namespace zib {
namespace {

using Recorder = testing::RecordingLogger;

constexpr const char* kStaging = "/var/quv/data/rules/vulnerability-scanner";

class Feed : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    uid = sandbox::CreateUser("vuls");
    struct stat st {};
    ASSERT_EQ(::stat("/etc/passwd", &st), 0);
    context = protocol::NewInteractionInternal(false, logger, nullptr);
    std::filesystem::remove_all("/var/lib/vuls");
    std::filesystem::remove_all("/var/quv/data/rules");
    std::filesystem::create_directories(kStaging);
    ::chmod("/var/quv/data/rules", 0755);
  }
  std::shared_ptr<Recorder> logger = std::make_shared<Recorder>();
  std::unique_ptr<protocol::Interaction> context;
  uid_t uid = 0;
};

TEST_F(Feed, MovesRegularFilesOnly) {
  sandbox::WriteFile(std::string(kStaging) + "/vuls.db", "v", 0600);
  sandbox::WriteFile(std::string(kStaging) + "/cve.sqlite3", "c", 0600);
  sandbox::WriteFile(std::string(kStaging) + "/unknown.db", "u");
  std::filesystem::create_directories(std::string(kStaging) + "/gost.sqlite3");
  sandbox::WriteFile("/etc/shadow-copy", "secret", 0600);
  std::filesystem::create_symlink("/etc/shadow-copy", std::string(kStaging) + "/oval.sqlite3");
  ASSERT_TRUE(installVulnerabilityFeedArtifacts(*context));
  for (const char* name : {"vuls.db", "cve.sqlite3"}) {
    struct stat st {};
    std::string path = std::string("/var/lib/vuls/") + name;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, uid);
  }
  EXPECT_FALSE(std::filesystem::exists("/var/lib/vuls/gost.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists("/var/lib/vuls/oval.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists("/var/lib/vuls/unknown.db"));
  struct stat st {};
  ASSERT_EQ(::stat("/etc/shadow-copy", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(logger->lines, (std::vector<std::string>{
                               "vulnerability-feed: moved 2 file(s) into /var/lib/vuls",
                               "vulnerability-feed: aix_apar.db not in archive (AIX scanning requires "
                               "feed with AIX data or manual placement)"}));
}

TEST_F(Feed, EmptyStagingAndTheFinalCheck) {
  auto none = installVulnerabilityFeedArtifacts(*context);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "no feed database files under /var/quv/data/rules/vulnerability-scanner (empty extract or "
            "unexpected archive layout)");

  struct Case {
    const char* name;
    std::function<void()> lay;
    std::string error;  // empty: success
    std::vector<std::string> log;
  } cases[] = {
      {"both present", [] {
         sandbox::WriteFile("/var/lib/vuls/aix_apar.db", "aa", 0600);
         sandbox::WriteFile("/var/lib/vuls/solaris_cpu.db", "sss", 0600);
       }, "",
       {"vulnerability-feed: aix_apar.db staged at /var/lib/vuls/aix_apar.db (2 bytes)",
        "vulnerability-feed: solaris_cpu.db staged at /var/lib/vuls/solaris_cpu.db (3 bytes)"}},
      {"solaris missing", [] { sandbox::WriteFile("/var/lib/vuls/aix_apar.db", "aa"); }, "",
       {"vulnerability-feed: aix_apar.db staged at /var/lib/vuls/aix_apar.db (2 bytes)",
        "vulnerability-feed: solaris_cpu.db not in archive (Solaris scanning requires feed with "
        "Solaris data or manual placement)"}},
      {"a directory", [] { std::filesystem::create_directories("/var/lib/vuls/aix_apar.db"); },
       "/var/lib/vuls/aix_apar.db is a directory", {}},
      {"empty", [] { sandbox::WriteFile("/var/lib/vuls/aix_apar.db", ""); },
       "/var/lib/vuls/aix_apar.db is empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("/var/lib/vuls");
    std::filesystem::create_directories("/var/lib/vuls");
    logger->lines.clear();
    c.lay();
    auto s = finalizeVulnerabilityFeedStaging(*context);
    EXPECT_EQ(s ? "" : s.error().text(), c.error);
    EXPECT_EQ(logger->lines, c.log);
    if (c.error.empty()) {
      struct stat st {};
      ASSERT_EQ(::stat("/var/lib/vuls/aix_apar.db", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
  }
}

TEST_F(Feed, MkdirFailure) {
  std::filesystem::remove_all("/var/lib/vuls");
  sandbox::WriteFile("/var/lib/vuls", "a file in the way");
  auto s = installVulnerabilityFeedArtifacts(*context);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "mkdir /var/lib/vuls: not a directory");
}

TEST_F(Feed, ManagedConfiguration) {
  sandbox::WriteFile("/var/quv/data/templates/template.vuls-config.toml", "[default]\nx = 1\n");
  std::filesystem::create_directories("/var/lib/vuls");
  // New: 0640; existing: its mode kept.
  ASSERT_TRUE(vulsconfig::DeployManagedToml());
  struct stat st {};
  ASSERT_EQ(::stat("/var/lib/vuls/config.toml", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, uid);
  ::chmod("/var/lib/vuls/config.toml", 0600);
  sandbox::WriteFile("/var/quv/data/templates/template.vuls-config.toml", "[default]\nx = 2\n");
  ASSERT_TRUE(vulsconfig::DeployManagedToml());
  ASSERT_EQ(::stat("/var/lib/vuls/config.toml", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(sandbox::ReadFile("/var/lib/vuls/config.toml"), "[default]\nx = 2\n");

  // A link is refused and its target untouched.
  std::filesystem::remove("/var/lib/vuls/config.toml");
  sandbox::WriteFile("/etc/target.conf", "keep\n");
  std::filesystem::create_symlink("/etc/target.conf", "/var/lib/vuls/config.toml");
  auto s = vulsconfig::DeployManagedToml();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "write /var/lib/vuls/config.toml: is a symbolic link");
  EXPECT_EQ(sandbox::ReadFile("/etc/target.conf"), "keep\n");
  vulsConfigToml(*context);
  EXPECT_EQ(logger->lines.back(), "error:vulsconfig:write /var/lib/vuls/config.toml: is a symbolic link");

  std::filesystem::remove("/var/quv/data/templates/template.vuls-config.toml");
  auto missing = vulsconfig::DeployManagedToml();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with(
      "read template /var/quv/data/templates/template.vuls-config.toml: "));
}

}  // namespace
}  // namespace zib
