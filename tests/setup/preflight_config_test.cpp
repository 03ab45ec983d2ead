/*
 * Runs the settings migration and the leftover-line cleanup against a played host in the sandbox
 * overlay, then judges them by the file left on disk. Tests of Config lay a host with chosen
 * settings, call it, and re-read the file through a separate store. Inode, modification time and
 * number of backups show whether a write took place, which equal contents alone could not. Tests
 * of configClean write the settings file directly, since the cleanup is checked on raw lines.
 */
#include "setup/preflight_config.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "setup/installer_host.h"
#include "support/sandbox.h"

namespace preflight {
namespace {

using installer_test::kConfig;

// The backup directory repeats the absolute path of the settings file below /var/quv/rbc, so its
// entries are backups of that one file.
constexpr const char* kBackups = "/var/quv/rbc/var/quv/etc/config";

// A missing directory counts as zero backups; without the check directory_iterator would throw.
std::size_t BackupCount() {
  if (!std::filesystem::exists(kBackups)) return 0;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(kBackups)) ++n;
  return n;
}

// Replacing the file by a rename changes the inode, and writing it in place changes the time, so
// comparing both reveals a rewrite even with the same bytes.
struct Stamp {
  ino_t ino;
  timespec mtime;
  bool operator==(const Stamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return {st.st_ino, st.st_mtim};
}

// Reads the file into a new store, so the answer comes from disk and not from a store the
// migration changed in memory.
std::string ValueAfter(const std::string& name) {
  config::Config store;
  EXPECT_TRUE(store.Read(kConfig).has_value());
  return store.GetVal(name);
}

class Migration : public sandbox::Test {};

TEST_F(Migration, RowsMoveOnlyTheirOldValues) {
  struct Case {
    std::string name, start, after;
  } cases[] = {
      {"MODSEC_AUDITDIR", "/var/xog/data/audit", "/var/quv/data/audit"},
      {"MODSEC_AUDITDIR", "/srv/audit", "/srv/audit"},
      {"MODSEC_UPLOADDIR", "/var/xog/data/suspicious", "/var/quv/data/suspicious"},
      {"MODSEC_DATADIR", "/var/xog/data/msa", "/var/quv/data/msa"},
      {"OSSEC_USE_MYSQL", "yes", "no"},
      {"OSSEC_USE_MYSQL", "no", "no"},
      {"FEED_SOURCE", "", "subscription"},
      {"FEED_SOURCE", "plesk", "plesk"},
      {"HIDS_OUTPUT_JSON", "no", "yes"},
      {"XOGHOME", "/var/xog", "/var/quv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.start);
    // All rows share one test body, so each needs a fresh overlay to start without the file and
    // backups of the row before.
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    // The base settings already hold this name, so the file has it twice and the test counts on
    // the last line winning: "/srv/audit" follows the default "/var/quv/data/audit" and must
    // survive.
    installer_test::LayInstallerHost(c.name + "=\"" + c.start + "\"\n");
    ASSERT_TRUE(Config(nullptr).has_value());
    EXPECT_EQ(ValueAfter(c.name), c.after);
    EXPECT_EQ(ValueAfter("USERNAME"), "demo");
  }
}

TEST_F(Migration, AWrittenFileIsNotWrittenAgainAndKeepsItsOwnerAndMode) {
  installer_test::LayInstallerHost("FEED_SOURCE=\"\"\nOSSEC_USE_MYSQL=\"yes\"\n");
  ASSERT_EQ(::chmod(kConfig, 0644), 0);
  ASSERT_EQ(::chown(kConfig, 0, 4), 0);
  ASSERT_TRUE(Config(nullptr).has_value());
  // Two settings move in this run, yet the file is written once, hence one backup.
  EXPECT_EQ(BackupCount(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(kConfig, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the bits for others go: the file holds the password";
  EXPECT_EQ(st.st_gid, 4u);
  const std::string written = sandbox::ReadFile(kConfig);
  const Stamp stamp = StampOf(kConfig);
  ASSERT_TRUE(Config(nullptr).has_value());
  EXPECT_EQ(BackupCount(), 1u);
  EXPECT_EQ(StampOf(kConfig), stamp);
  EXPECT_EQ(sandbox::ReadFile(kConfig), written);
}

TEST_F(Migration, NothingToMoveLeavesTheFileAlone) {
  // The base file has an empty FEED_SOURCE, which would itself be migrated; the appended value
  // leaves nothing to change.
  installer_test::LayInstallerHost("FEED_SOURCE=\"subscription\"\n");
  const std::string before = sandbox::ReadFile(kConfig);
  const Stamp stamp = StampOf(kConfig);
  ASSERT_TRUE(Config(nullptr).has_value());
  EXPECT_EQ(StampOf(kConfig), stamp);
  EXPECT_EQ(sandbox::ReadFile(kConfig), before);
  EXPECT_EQ(BackupCount(), 0u);
}

TEST_F(Migration, Failures) {
  installer_test::LayInstallerHost();
  std::filesystem::remove(kConfig);
  auto missing = Config(nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text().starts_with("preflight.Config:error:1:")) << missing.error().text();

  // The old value forces a write; without a pending change the blocked backup store would not
  // matter.
  installer_test::LayInstallerHost("OSSEC_USE_MYSQL=\"yes\"\n");
  {
    // The backup store cannot be made: the revertible write fails and the file stays.
    sandbox::WriteFile("/var/quv/rbc", "not a directory");
    const std::string before = sandbox::ReadFile(kConfig);
    auto failed = Config(nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().text().starts_with("preflight:error:2:")) << failed.error().text();
    EXPECT_TRUE(failed.error().text().ends_with("\n"));
    EXPECT_EQ(sandbox::ReadFile(kConfig), before);
  }
}

TEST_F(Migration, AGivenStoreIsMigratedInPlace) {
  installer_test::LayInstallerHost("OSSEC_USE_MYSQL=\"yes\"\n");
  config::Config store;
  ASSERT_TRUE(store.Read(kConfig).has_value());
  ASSERT_TRUE(Config(&store).has_value());
  EXPECT_EQ(store.GetVal("OSSEC_USE_MYSQL"), "no");
  EXPECT_EQ(ValueAfter("OSSEC_USE_MYSQL"), "no");
}

class Clean : public sandbox::Test {};

// A rewritten file is joined without a final newline. A near match such as Debug Settings="x" is
// no leftover, so that file keeps even its outer blanks. The line over 64 KiB leaves the whole
// file as it was, although a leftover stands before it.
TEST_F(Clean, LeftoverLinesGoAndOthersComeBackTrimmed) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // empty: unchanged, not rewritten
  } cases[] = {
      {"debug line wrapped in blanks", "A=\"1\"\n  Debug Settings=\"\"  \n\t B=\"2\" \n", "A=\"1\"\nB=\"2\""},
      {"internal line, CRLF", "Internal Settings=\"\"\r\nA=\"1\"\r\n", "A=\"1\""},
      {"both, empty lines kept", "A=\"1\"\n\nInternal Settings=\"\"\nDebug Settings=\"\"\n\nB=\"x\"",
       "A=\"1\"\n\n\nB=\"x\""},
      {"none dropped", "  A=\"1\"  \nDebug Settings=\"x\"\n", ""},
      {"a line of 64 KiB", "Debug Settings=\"\"\nA=\"" + std::string(65536, 'a') + "\"\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::WriteFile(kConfig, c.before, 0640);
    const Stamp stamp = StampOf(kConfig);
    configClean();
    if (c.after.empty()) {
      EXPECT_EQ(sandbox::ReadFile(kConfig), c.before);
      EXPECT_EQ(StampOf(kConfig), stamp);
    } else {
      EXPECT_EQ(sandbox::ReadFile(kConfig), c.after);
    }
  }
  // Cleaning a missing file must not create it.
  std::filesystem::remove(kConfig);
  configClean();
  EXPECT_FALSE(std::filesystem::exists(kConfig));
}

}  // namespace
}  // namespace preflight
