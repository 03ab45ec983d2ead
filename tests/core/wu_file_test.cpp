// The file helpers against real files: tests of existence and emptiness, reads, the line writer,
// copies, digests, and the revert from the earlier product generation's backups.
#include "core/wu_file.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/encoding.h"
#include "support/sandbox.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Sets the file-creation mask while it lives.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};


class WuFileTest : public sandbox::Test {};

TEST_F(WuFileTest, ExistsAndIsEmpty) {
  sandbox::WriteFile("/etc/zero", "");
  sandbox::WriteFile("/etc/some", "x");
  ASSERT_EQ(::symlink("/etc/nowhere", "/etc/dangling"), 0);
  struct Case {
    std::string path;
    bool exists;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"/etc/missing", false, false},
      {"/etc", true, false},
      {"/etc/zero", true, true},
      {"/etc/some", true, false},
      {"/etc/dangling", false, false},          // the link is followed
      {"/etc/some/below", true, false},         // a lookup failure other than "does not exist"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wu_file::FileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(wu_file::FileIsEmpty(c.path), c.empty) << c.path;
  }
}

TEST_F(WuFileTest, ReadsWholeFiles) {
  const std::string bytes("a\0b\r\nc", 6);
  sandbox::WriteFile("/etc/bytes", bytes);
  EXPECT_EQ(wu_file::FileReadBytes("/etc/bytes").value(), bytes);
  EXPECT_EQ(wu_file::FileReadString("/etc/bytes").value(), bytes);

  const auto missing = wu_file::FileReadBytes("/etc/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open /etc/missing: no such file or directory");
}

TEST_F(WuFileTest, ReadsLines) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
    bool ok;
  };
  const std::string long_line(70000, 'x');
  const std::vector<Case> cases = {
      {"line feeds", "a\nb\n", {"a", "b"}, true},
      {"carriage return dropped before the line feed", "a\r\nb\r\n", {"a", "b"}, true},
      {"last line without a line feed", "a\nb", {"a", "b"}, true},
      {"empty file", "", {}, true},
      {"over-long line ends the reading with an error", "a\nb\n" + long_line + "\nc\n", {"a", "b"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox::WriteFile("/etc/lines", c.content);
    const core::LinesRead got = wu_file::FileReadStrings("/etc/lines");
    EXPECT_EQ(got.lines, c.lines);
    EXPECT_EQ(got.status.has_value(), c.ok);
  }
  const core::LinesRead missing = wu_file::FileReadStrings("/etc/missing");
  EXPECT_TRUE(missing.lines.empty());
  EXPECT_FALSE(missing.status);
}

TEST_F(WuFileTest, LineWriterJoinsAsAsked) {
  struct Case {
    std::vector<std::string> lines;
    bool newline;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"a", "b"}, true, "a\nb"},
      {{"a", "b"}, false, "ab"},
      {{"a\n", "b\n"}, false, "a\nb\n"},
      {{}, true, ""},
      {{""}, true, ""},
  };
  for (const Case& c : cases) {
    for (bool allow_empty : {false, true}) {
      for (bool backup : {false, true}) {
        ASSERT_TRUE(wu_file::FileWriteStrings(c.lines, "/etc/out", allow_empty, c.newline, backup));
        EXPECT_EQ(sandbox::ReadFile("/etc/out"), c.want);
      }
    }
  }
  ASSERT_TRUE(wu_file::FileWriteString("one", "/etc/out", true, true));
  EXPECT_EQ(sandbox::ReadFile("/etc/out"), "one");
}

TEST_F(WuFileTest, NewFilesGetTheirModeLessTheMaskAndExistingOnesKeepTheirs) {
  const Umask mask(027);
  ASSERT_TRUE(wu_file::FileWriteStrings({"x"}, "/etc/lines-new", false, true));
  EXPECT_EQ(ModeOf("/etc/lines-new"), 0640u);
  ASSERT_TRUE(wu_file::FileWriteBytes("x", "/etc/bytes-new", 0664));
  EXPECT_EQ(ModeOf("/etc/bytes-new"), 0640u);

  const uid_t uid = sandbox::CreateUser("zibfile");
  sandbox::WriteFile("/etc/kept", "old", 0604);
  ASSERT_EQ(::chown("/etc/kept", uid, static_cast<gid_t>(-1)), 0);
  ASSERT_TRUE(wu_file::FileWriteString("new", "/etc/kept", false, true));
  ASSERT_TRUE(wu_file::FileWriteBytes("newer", "/etc/kept", 0600));
  EXPECT_EQ(sandbox::ReadFile("/etc/kept"), "newer");
  EXPECT_EQ(ModeOf("/etc/kept"), 0604u);
  struct stat st;
  ASSERT_EQ(::stat("/etc/kept", &st), 0);
  EXPECT_EQ(st.st_uid, uid);
}

TEST_F(WuFileTest, FailedWriteOnAFullDiskLeavesTheOldFile) {
  const std::string dir = sandbox::ScratchDir() + "/full";
  sandbox::ScopedTmpfs disk(dir);
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  const std::string path = dir + "/data";
  sandbox::WriteFile(path, "old\n");
  // A backup in the old product's store would be copied back by a restore; none must happen.
  sandbox::WriteFile("/var/xog/rbc" + path + "/data.20200101000000", "ancient\n");

  const std::vector<std::string> lines(4096, std::string(63, 'n'));
  EXPECT_FALSE(wu_file::FileWriteStrings(lines, path, false, true));
  EXPECT_EQ(sandbox::ReadFile(path), "old\n");
  EXPECT_FALSE(wu_file::FileWriteBytes(std::string(256 * 1024, 'n'), path, 0644));
  EXPECT_EQ(sandbox::ReadFile(path), "old\n");
}

TEST_F(WuFileTest, CopyGivesANewCopyTheSourcesModeAndKeepsAnExistingOnes) {
  const Umask mask(022);
  sandbox::WriteFile("/etc/src", "content\n", 0750);
  ASSERT_EQ(::chmod("/etc/src", 04750), 0);
  ASSERT_TRUE(wu_file::FileCopy("/etc/src", "/etc/copy", false));
  EXPECT_EQ(sandbox::ReadFile("/etc/copy"), "content\n");
  EXPECT_EQ(ModeOf("/etc/copy"), 0750u) << "the set-id bit is not copied";

  sandbox::WriteFile("/etc/dest", "a much longer old content\n", 0600);
  ASSERT_TRUE(wu_file::FileCopy("/etc/src", "/etc/dest", true));
  EXPECT_EQ(sandbox::ReadFile("/etc/dest"), "content\n");
  EXPECT_EQ(ModeOf("/etc/dest"), 0600u);

  const auto missing = wu_file::FileCopy("/etc/missing", "/etc/dest", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open /etc/missing: no such file or directory");
  EXPECT_EQ(sandbox::ReadFile("/etc/dest"), "content\n");
}

TEST_F(WuFileTest, TouchCreatesAMissingFileAndLeavesAnExistingOne) {
  const Umask mask(022);
  ASSERT_TRUE(wu_file::FileTouch("/etc/touched", 0666));
  EXPECT_EQ(sandbox::ReadFile("/etc/touched"), "");
  EXPECT_EQ(ModeOf("/etc/touched"), 0644u);

  sandbox::WriteFile("/etc/old", "keep", 0600);
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "/etc/old", times, 0), 0);
  ASSERT_TRUE(wu_file::FileTouch("/etc/old", 0666));
  struct stat st;
  ASSERT_EQ(::stat("/etc/old", &st), 0);
  EXPECT_EQ(sandbox::ReadFile("/etc/old"), "keep");
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  const auto failed = wu_file::FileTouch("/etc/missing-dir/x", 0644);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "open /etc/missing-dir/x: no such file or directory");
}

TEST_F(WuFileTest, DigestsAndTheirComparison) {
  sandbox::WriteFile("/etc/abc", "abc");
  sandbox::WriteFile("/etc/abc2", "abc");
  sandbox::WriteFile("/etc/abd", "abd");
  EXPECT_EQ(core::HexEncode(wu_file::FileMD5("/etc/abc").value()), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(wu_file::FileMD5("/etc/missing"));

  struct Case {
    std::string first, second;
    bool equal, ok;
  };
  const std::vector<Case> cases = {
      {"/etc/abc", "/etc/abc2", true, true},
      {"/etc/abc", "/etc/abd", false, true},
      {"/etc/abc", "/etc/missing", false, false},
      {"/etc/missing", "/etc/abc", false, false},
      {"/etc/abc", "/etc", false, true},  // exists, but its digest cannot be computed
  };
  for (const Case& c : cases) {
    const wu_file::MD5Comparison got = wu_file::FileCompareMD5(c.first, c.second);
    EXPECT_EQ(got.equal, c.equal) << c.first << " " << c.second;
    EXPECT_EQ(got.ok, c.ok) << c.first << " " << c.second;
  }
}

TEST_F(WuFileTest, BackupStepCopiesNothing) {
  sandbox::WriteFile("/etc/x.conf", "x");
  const auto backup = wu_file::FileBackupCreate("/etc/x.conf");
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup, "");
  ASSERT_TRUE(wu_file::FileWriteString("y", "/etc/x.conf", false, true, true));
  EXPECT_FALSE(Exists("/var/xog/rbc/etc/x.conf"));
  EXPECT_FALSE(Exists("/var/quv/rbc/etc/x.conf"));
}

TEST_F(WuFileTest, BackupsOfTheEarlierGenerationInNameOrder) {
  const std::string dir = "/var/xog/rbc/etc/x.conf";
  sandbox::LayTree(dir, {{"x.conf.20200102000000", "2"}, {"x.conf.20200101000000", "1"}});
  const auto backups = wu_file::FileBackupsGet("/etc/x.conf");
  ASSERT_TRUE(backups);
  EXPECT_EQ(*backups, (std::vector<std::string>{dir + "/x.conf.20200101000000", dir + "/x.conf.20200102000000"}));

  ASSERT_EQ(::mkdir("/var/xog/rbc/etc/empty", 0700), 0);
  for (const char* path : {"/etc/empty", "/etc/none"}) {
    const auto none = wu_file::FileBackupsGet(path);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), std::string("File ") + path + " does not have any backups");
  }
}

TEST_F(WuFileTest, RevertCopiesTheNewestBackupThatCanBeCopied) {
  const std::string dir = "/var/xog/rbc/etc/x.conf";
  sandbox::LayTree(dir, {{"x.conf.1", "oldest"}, {"x.conf.2", "usable"}, {"x.conf.3/", ""}});
  sandbox::WriteFile("/etc/x.conf", "current");
  ASSERT_TRUE(wu_file::FileRevert("/etc/x.conf"));
  EXPECT_EQ(sandbox::ReadFile("/etc/x.conf"), "usable");

  sandbox::LayTree("/var/xog/rbc/etc/y.conf", {{"y.conf.1/", ""}});
  sandbox::WriteFile("/etc/y.conf", "current");
  const auto failed = wu_file::FileRevert("/etc/y.conf");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to revert file: /etc/y.conf");
  EXPECT_EQ(sandbox::ReadFile("/etc/y.conf"), "current");

  const auto none = wu_file::FileRevert("/etc/z.conf");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "File /etc/z.conf does not have any backups");
}

}  // namespace
