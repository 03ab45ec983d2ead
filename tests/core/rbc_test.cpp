// The revertible writer against real files: backups, their names and pruning, and reverts that
// bring every path back to what it was before the run.
#include "core/rbc.h"

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/sandbox.h"

namespace {

// 13:02:09 UTC is 14:02:09 in the zone the tests run in.
core::TimePoint March5() { return core::FromCivil({2024, 3, 5, 13, 2, 9}, core::Zone::UTC()); }

// Uses lstat, so a symbolic link counts as existing even if its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A missing file gives 0 instead of a test failure, and the comparison with the expected mode then
// fails. Links are followed.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sorted because readdir promises no order, and the tests compare names in the order of their time
// stamps. A directory that is missing or cannot be opened gives an empty list, so an empty result
// does not prove that the directory exists.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}


class RbcTest : public sandbox::Test {
 protected:
  // In a TZ string of this form the sign is reversed: XYZ-1 lies one hour east of UTC. Fixing the
  // zone keeps the expected names the same on machines set to other zones.
  void SetUp() override {
    sandbox::Test::SetUp();
    ::setenv("TZ", "XYZ-1", 1);
    ::tzset();
  }
  // The writers are not handed a clock, yet their stamps follow this one. Time stands still until
  // a test calls Set, so two changes in a row fall in the same second.
  core::FixedClock clock_{March5()};
};

TEST_F(RbcTest, ChangeBacksUpTheOldContentUnderTheFilesFullPath) {
  sandbox::WriteFile("/etc/x.conf", "old\n", 0640);
  rbc::Writer writer;
  // The mode argument differs from the file's 0640 on purpose: it applies to a file that has to be
  // created.
  ASSERT_TRUE(writer.RBC("/etc/x.conf", "new\n", 0644));

  EXPECT_EQ(sandbox::ReadFile("/etc/x.conf"), "new\n");
  EXPECT_EQ(ModeOf("/etc/x.conf"), 0640u) << "an existing file keeps its mode";
  // The file's full path becomes a directory below the backup root, so files of the same name from
  // different places do not mix. The stamp is local time, year first, down to the second.
  const std::string backup = "/var/quv/rbc/etc/x.conf/x.conf.20240305140209";
  EXPECT_EQ(sandbox::ReadFile(backup), "old\n");
  // Backup and directories are closed to other users even though the original could be read by its
  // group.
  EXPECT_EQ(ModeOf(backup), 0600u);
  EXPECT_EQ(ModeOf("/var/quv/rbc/etc/x.conf"), 0700u);
  EXPECT_EQ(ModeOf("/var/quv/rbc/etc"), 0700u);
  EXPECT_EQ(writer.RBCFilesChanged, (std::map<std::string, std::string>{{"/etc/x.conf", backup}}));
  EXPECT_TRUE(writer.RBCFilesRemoved.empty());
}

TEST_F(RbcTest, NewFileGetsExactlyTheModeAndRecordsABackupPathThatDoesNotExist) {
  // A mask of 077 would cut 0644 down to 0600, so the exact mode below shows that the writer does
  // not depend on the mask. It is restored before the assertion, which may leave the test early.
  const mode_t old_mask = ::umask(077);
  rbc::Writer writer;
  const auto written = writer.RBC("/etc/new.conf", "x\n", 0644);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();

  EXPECT_EQ(ModeOf("/etc/new.conf"), 0644u);
  const std::string backup = "/var/quv/rbc/etc/new.conf/new.conf.20240305140209";
  // There was no old content to save, but the path is still recorded so that a revert knows about
  // the file and can remove it.
  EXPECT_EQ(writer.RBCFilesChanged.at("/etc/new.conf"), backup);
  EXPECT_FALSE(Exists(backup));
  EXPECT_TRUE(Names("/var/quv/rbc/etc/new.conf").empty());
}

// Whatever a run did to a path, a revert gives back what was there before the run.
TEST_F(RbcTest, RevertRestoresTheStateBeforeTheRunsFirstChange) {
  enum Op { kWrite, kRemove };
  struct Case {
    const char* name;
    // Decides what the revert must produce: the same text and mode, or no file at all.
    std::optional<std::string> before;  // none: no file before the run
    std::vector<Op> ops;
    bool same_second;
  };
  // In "changed twice", the second backup holds "change 0" and only the first holds "orig", so
  // reverting from the newest backup would be wrong. The rows within one second add the risk that
  // a later backup takes the name of an earlier one and overwrites it.
  const std::vector<Case> cases = {
      {"changed twice", "orig\n", {kWrite, kWrite}, false},
      {"changed twice in one second", "orig\n", {kWrite, kWrite}, true},
      {"changed then removed", "orig\n", {kWrite, kRemove}, false},
      {"removed then written anew", "orig\n", {kRemove, kWrite}, false},
      {"removed, written, removed in one second", "orig\n", {kRemove, kWrite, kRemove}, true},
      {"new file written twice", std::nullopt, {kWrite, kWrite}, false},
      {"new file written then removed", std::nullopt, {kWrite, kRemove}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The file tree is not reset between rows, so each gets its own path and with it its own
    // backup directory.
    const std::string path = fmt::format("/etc/case{}.conf", i);
    if (c.before) sandbox::WriteFile(path, *c.before, 0640);
    rbc::Writer writer;
    core::TimePoint t = March5();
    for (std::size_t step = 0; step < c.ops.size(); ++step) {
      clock_.Set(t);
      // The time moves on after it has been set, so the first step runs at the start time and the
      // next one a second later.
      if (!c.same_second) t += std::chrono::seconds(1);
      const auto done = c.ops[step] == kWrite ? writer.RBC(path, fmt::format("change {}\n", step), 0644)
                                              : writer.RBCRemove(path);
      ASSERT_TRUE(done) << "step " << step << ": " << done.error().text();
    }

    const auto reverted = writer.RBCRevertAll();
    ASSERT_TRUE(reverted) << reverted.error().text();
    if (c.before) {
      EXPECT_EQ(sandbox::ReadFile(path), *c.before);
      // The mode counts as well: a file that was removed and written anew was created with 0644,
      // and the revert has to give it 0640 again.
      EXPECT_EQ(ModeOf(path), 0640u);
    } else {
      EXPECT_FALSE(Exists(path));
    }
  }
}

TEST_F(RbcTest, TheMapsRecordTheNewestBackupAndSurviveARevert) {
  sandbox::WriteFile("/etc/x.conf", "orig\n");
  rbc::Writer writer;
  ASSERT_TRUE(writer.RBC("/etc/x.conf", "first\n", 0644));
  clock_.Set(March5() + std::chrono::seconds(1));
  ASSERT_TRUE(writer.RBC("/etc/x.conf", "second\n", 0644));
  // The map points to the backup of the second change, which holds the text written by the first.
  EXPECT_EQ(sandbox::ReadFile(writer.RBCFilesChanged.at("/etc/x.conf")), "first\n");

  // The result is "orig" and not the "first" that the map points to, so the writer keeps the first
  // backup of the run apart from the map.
  ASSERT_TRUE(writer.RBCRevert("/etc/x.conf"));
  EXPECT_EQ(sandbox::ReadFile("/etc/x.conf"), "orig\n");
  sandbox::WriteFile("/etc/x.conf", "changed by someone else\n");
  // The earlier revert did not clear the record. The path is restored again, over a change that
  // did not come from the writer.
  ASSERT_TRUE(writer.RBCRevertAll());
  EXPECT_EQ(sandbox::ReadFile("/etc/x.conf"), "orig\n");
}

TEST_F(RbcTest, ElevenBackupsLeaveTheTenNewest) {
  const std::string dir = "/var/quv/rbc/etc/x.conf";
  sandbox::WriteFile("/etc/x.conf", "v0");
  std::vector<std::string> expected;
  for (int i = 1; i <= 11; ++i) {
    const core::TimePoint t = March5() + std::chrono::seconds(i);
    clock_.Set(t);
    rbc::Writer run;  // one run each: no backup is held for a revert
    // Backup i holds the text from before write i, so the eleven backups hold v0 to v10.
    ASSERT_TRUE(run.RBC("/etc/x.conf", fmt::format("v{}", i), 0644));
    expected.push_back("x.conf." + core::FormatTime(t, core::TimeLayout::kStamp));
  }
  // The oldest name goes, and with it v0, so the first one left must hold v1.
  expected.erase(expected.begin());
  EXPECT_EQ(Names(dir), expected);
  EXPECT_EQ(sandbox::ReadFile(dir + "/" + expected.front()), "v1");
}

TEST_F(RbcTest, BackupsInOneSecondGetDistinctNamesThatSortInTimeOrder) {
  const std::string dir = "/var/quv/rbc/etc/x.conf";
  const std::string stem = "x.conf.20240305140209";
  sandbox::WriteFile("/etc/x.conf", "v0");
  // The clock does not move, so the twelve runs share one stamp and only a suffix can tell their
  // backups apart.
  for (int i = 1; i <= 12; ++i) {
    rbc::Writer run;
    ASSERT_TRUE(run.RBC("/etc/x.conf", fmt::format("v{}", i), 0644));
  }
  // Twelve backups, the two oldest pruned; past ".9" the suffix grows so that order holds.
  const std::vector<std::string> names = Names(dir);
  // The names must sort by age as plain text, because pruning has to find the oldest. A ".10"
  // would sort before ".2", while ".91" comes after ".9".
  const std::vector<std::string> suffixes = {".2", ".3", ".4", ".5", ".6", ".7", ".8", ".9", ".91", ".92"};
  ASSERT_EQ(names.size(), suffixes.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], stem + suffixes[i]);
    // The backup without a suffix held v0 and ".1" held v1; both are pruned. So ".2" holds v2, and
    // the last one, ".92", holds v11.
    EXPECT_EQ(sandbox::ReadFile(dir + "/" + names[i]), fmt::format("v{}", i + 2)) << names[i];
  }
}

TEST_F(RbcTest, PruningKeepsTheBackupARevertNeeds) {
  const std::string dir = "/var/quv/rbc/etc/x.conf";
  sandbox::WriteFile("/etc/x.conf", "orig");
  rbc::Writer writer;
  // One writer makes all twelve changes, with stamps from 14:02:10 to 14:02:21. The limit of ten
  // means that two must go, and the oldest is the one the revert depends on. So 11 and 12 are
  // dropped, and 10 stays in front of 13.
  for (int i = 1; i <= 12; ++i) {
    clock_.Set(March5() + std::chrono::seconds(i));
    ASSERT_TRUE(writer.RBC("/etc/x.conf", fmt::format("v{}", i), 0644));
  }
  const std::vector<std::string> names = Names(dir);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "x.conf.20240305140210") << "the first backup of the run stays";
  EXPECT_EQ(names[1], "x.conf.20240305140213") << "older backups of the run go instead";
  ASSERT_TRUE(writer.RBCRevertAll());
  EXPECT_EQ(sandbox::ReadFile("/etc/x.conf"), "orig");
}

TEST_F(RbcTest, RevertOfAPathNeverChanged) {
  rbc::Writer writer;
  const auto reverted = writer.RBCRevert("/etc/never.conf");
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().text(), "no known change to path");
  // Naming an unknown path is an error, but reverting everything when nothing was recorded is a
  // success.
  EXPECT_TRUE(writer.RBCRevertAll()) << "nothing recorded, nothing to fail";
}

TEST_F(RbcTest, RevertAllTriesEveryPathAndJoinsTheFailures) {
  rbc::Writer writer;
  for (const char* name : {"a", "b", "c"}) {
    const std::string path = fmt::format("/etc/{}.conf", name);
    sandbox::WriteFile(path, "orig");
    ASSERT_TRUE(writer.RBC(path, "changed", 0644));
  }
  const std::string backup_a = writer.RBCFilesChanged.at("/etc/a.conf");
  const std::string backup_c = writer.RBCFilesChanged.at("/etc/c.conf");
  // Only the backups of the first and last path are deleted, so the good path lies between two
  // failures and is missed if the loop stops at the first one.
  ASSERT_EQ(::unlink(backup_a.c_str()), 0);
  ASSERT_EQ(::unlink(backup_c.c_str()), 0);

  const auto reverted = writer.RBCRevertAll();
  ASSERT_FALSE(reverted);
  // One entry per failed path, made of the path, a colon and the cause, joined by a comma and a
  // space.
  EXPECT_EQ(reverted.error().text(), "/etc/a.conf:open " + backup_a + ": no such file or directory, /etc/c.conf:open " +
                                         backup_c + ": no such file or directory");
  EXPECT_EQ(sandbox::ReadFile("/etc/a.conf"), "changed") << "a failed revert leaves the file";
  EXPECT_EQ(sandbox::ReadFile("/etc/b.conf"), "orig") << "the path between the failures is restored";
}

TEST_F(RbcTest, RemovingAMissingFileFailsAndRecordsNothing) {
  rbc::Writer writer;
  const auto removed = writer.RBCRemove("/etc/none.conf");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "remove /etc/none.conf: no such file or directory");
  EXPECT_TRUE(writer.RBCFilesRemoved.empty());
  EXPECT_TRUE(writer.RBCFilesChanged.empty());
  // The failed removal left no record, so there is nothing to revert for this path either.
  EXPECT_FALSE(writer.RBCRevert("/etc/none.conf"));
}

TEST_F(RbcTest, WriteOnAFullDiskLeavesTheOldFileAndRecordsNothing) {
  const std::string dir = sandbox::ScratchDir() + "/full";
  sandbox::ScopedTmpfs disk(dir);
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  const std::string path = dir + "/x.conf";
  sandbox::WriteFile(path, "old\n");

  rbc::Writer writer;
  // 256 KiB does not fit on the small mount. Backups go below /var/quv/rbc, outside it, so it is
  // the write of the target that fails and not the backup.
  const auto written = writer.RBC(path, std::string(256 * 1024, 'n'), 0644);
  EXPECT_FALSE(written);
  EXPECT_EQ(sandbox::ReadFile(path), "old\n");
  EXPECT_TRUE(writer.RBCFilesChanged.empty());
  // The new text is built in a temporary file beside the target. That keeps the old file whole
  // when space runs out, but the partial file has to be deleted.
  EXPECT_EQ(Names(dir), std::vector<std::string>{"x.conf"}) << "no temporary file is left behind";
}

TEST_F(RbcTest, AFailedWriteKeepsTheTenBackupsThereWere) {
  const std::string dir = sandbox::ScratchDir() + "/full";
  sandbox::ScopedTmpfs disk(dir, "size=64k");
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  const std::string path = dir + "/x.conf";
  const std::string backups = "/var/quv/rbc" + path;
  sandbox::WriteFile(path, "v0");
  // Ten separate runs fill the backup directory exactly to its limit, so one more backup would
  // push the oldest out.
  for (int i = 1; i <= 10; ++i) {
    clock_.Set(March5() + std::chrono::seconds(i));
    rbc::Writer run;
    ASSERT_TRUE(run.RBC(path, fmt::format("v{}", i), 0644));
  }
  const std::vector<std::string> kept = Names(backups);
  ASSERT_EQ(kept.size(), 10u);

  clock_.Set(March5() + std::chrono::seconds(11));
  rbc::Writer writer;
  // The order of steps matters here: pruning before the write has succeeded would lose an old
  // backup for a change that never took place.
  EXPECT_FALSE(writer.RBC(path, std::string(256 * 1024, 'n'), 0644));
  EXPECT_EQ(Names(backups), kept) << "the failed write's backup is gone and none was pruned for it";
  EXPECT_EQ(sandbox::ReadFile(path), "v10");
}

TEST_F(RbcTest, RevertOfARemovedFileBringsBackItsOwnerAndMode) {
  const uid_t user = sandbox::CreateUser("zibrbc");
  const gid_t group = sandbox::CreateGroup("zibrbcgroup");
  sandbox::WriteFile("/etc/owned.conf", "orig\n");
  ASSERT_EQ(::chown("/etc/owned.conf", user, group), 0);
  // Comes after the chown, since a change of owner can clear set-id bits.
  ASSERT_EQ(::chmod("/etc/owned.conf", 02640), 0);
  rbc::Writer writer;
  ASSERT_TRUE(writer.RBCRemove("/etc/owned.conf"));
  ASSERT_FALSE(Exists("/etc/owned.conf"));
  ASSERT_TRUE(writer.RBCRevertAll());
  struct stat st;
  ASSERT_EQ(::stat("/etc/owned.conf", &st), 0);
  // The file no longer existed, so owner, group and mode cannot be taken over from the path and
  // must come from what the writer kept at removal.
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  EXPECT_EQ(sandbox::ReadFile("/etc/owned.conf"), "orig\n");
}

TEST_F(RbcTest, WriteModeNarrowsAnExistingFileAndTheRevertWidensItAgain) {
  sandbox::WriteFile("/etc/secret.conf", "open\n", 0644);
  rbc::Writer writer;
  // The write mode overrides the rule that an existing file keeps its mode, so 0644 becomes 0600
  // together with the new text.
  ASSERT_TRUE(writer.RBC("/etc/secret.conf", "password\n", 0644, core::WriteMode::Exact(0600)));
  EXPECT_EQ(ModeOf("/etc/secret.conf"), 0600u);
  // Clearing 0077 leaves 0600 whether it starts from the current 0600 or from the 0644 passed in.
  ASSERT_TRUE(writer.RBC("/etc/secret.conf", "password2\n", 0644, core::WriteMode::Clear(0077)));
  EXPECT_EQ(ModeOf("/etc/secret.conf"), 0600u);
  ASSERT_TRUE(writer.RBCRevertAll());
  // The wider mode belongs to the state before the first change, so it returns along with the old
  // text.
  EXPECT_EQ(ModeOf("/etc/secret.conf"), 0644u);
  EXPECT_EQ(sandbox::ReadFile("/etc/secret.conf"), "open\n");
}

TEST_F(RbcTest, AnUntrustedLinkIsNeitherBackedUpNorChanged) {
  const uid_t user = sandbox::CreateUser("zibsite");
  sandbox::WriteFile("/etc/zib-victim", "root only\n", 0600);
  ASSERT_EQ(::mkdir("/srv/site", 0755), 0);
  ASSERT_EQ(::chown("/srv/site", user, user), 0);
  ASSERT_EQ(::symlink("/etc/zib-victim", "/srv/site/.htaccess"), 0);
  // lchown changes the link itself; chown would follow it and give the user the target file
  // instead.
  ASSERT_EQ(::lchown("/srv/site/.htaccess", user, user), 0);
  const std::string error =
      "untrusted symbolic link /srv/site/.htaccess: owned by uid " + std::to_string(user);

  rbc::Writer writer;
  // The refusal names the link and the uid that owns it, and it comes before both the backup and
  // the write.
  auto done = writer.RBC("/srv/site/.htaccess", "Deny from all\n", 0644);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), error);
  done = writer.RBCRemove("/srv/site/.htaccess");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), error);
  EXPECT_EQ(sandbox::ReadFile("/etc/zib-victim"), "root only\n");
  // A backup made through the link would have copied the text of the target, so none may appear
  // under the link's path.
  EXPECT_TRUE(Names("/var/quv/rbc/srv/site/.htaccess").empty());
  EXPECT_TRUE(writer.RBCFilesChanged.empty());
  EXPECT_TRUE(writer.RBCFilesRemoved.empty());
}

}  // namespace
