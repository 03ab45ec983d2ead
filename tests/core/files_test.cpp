/*
 * Exercises the file helpers of core on a real disk: replacing a file through a temporary one, the
 * rule for following symbolic links, carrying over modes and attributes, and the forms that refuse
 * a link. FilesTest gives a test its own directory, where the test builds a starting state, calls
 * core and then inspects the result. The inspection uses calls that do not follow links, and
 * directory listings reveal leftovers. Changing owners and mounting file systems needs root, which
 * the expected owners also assume. Error texts are compared exactly where the failing step is
 * fixed.
 */
#include "core/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cerrno>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

// Sets the file-creation mask for a scope.
class ScopedUmask {
 public:
  // umask returns the previous mask as it sets the new one, so saving and setting are one call.
  // The mask belongs to the whole process.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  // Also runs when an ASSERT leaves the test early, so the mask does not leak into the next test.
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};


// Describes a link itself, not its target. On failure the test is marked failed but goes on with a
// zeroed struct, which reads as mode 0 and owner root.
struct stat Lstat(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A dangling link counts as present, since lstat does not follow it. Errors other than ENOENT do
// not count as missing.
bool Missing(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// readlink writes no terminating zero, so the length comes from its return value. A path that is
// not a link gives an empty string.
std::string LinkTarget(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

// The names in a directory, sorted: shows a temporary file left behind.
std::vector<std::string> List(const std::string& dir) {
  // A directory that cannot be opened gives the same empty list as one without entries.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// mkdir fails if the directory exists, so a test starts with an empty one and List(dir_) shows
// just what the test and core put there.
class FilesTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    dir_ = sandbox::ScratchDir() + "/f";
    ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  }
  std::string At(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// --- The safe write ---

TEST_F(FilesTest, NewFileGetsExactlyTheModeGiven) {
  // Under this mask a plain create with 0644 would give 0600. The full mode appears only if it is
  // set regardless of the mask.
  ScopedUmask mask(077);
  for (const mode_t mode : {0644, 0755, 0600, 0666}) {
    const std::string path = At("new" + std::to_string(mode));
    ASSERT_TRUE(core::SafeWriteFile(path, "content\n", mode).has_value());
    EXPECT_EQ(Lstat(path).st_mode & 07777, mode);
    EXPECT_EQ(sandbox::ReadFile(path), "content\n");
  }
  // The names carry the modes in decimal: 0600 is 384, 0644 is 420, 0666 is 438 and 0755 is 493. A
  // leftover temporary file would be an extra entry.
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"new384", "new420", "new438", "new493"}));
}

TEST_F(FilesTest, ExistingFileKeepsModeOwnerAndGroup) {
  const std::string path = At("x.conf");
  sandbox::WriteFile(path, "old\n");
  const uid_t user = sandbox::CreateUser("zibweb");
  ASSERT_EQ(::chown(path.c_str(), user, 23456), 0);
  ASSERT_EQ(::chmod(path.c_str(), 02750), 0);  // a set-group-id bit that a late owner change would clear

  // The 0600 given here is for a new file; an existing one must not take it on.
  ASSERT_TRUE(core::SafeWriteFile(path, "new\n", 0600).has_value());
  const struct stat st = Lstat(path);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(sandbox::ReadFile(path), "new\n");
  EXPECT_EQ(List(dir_), std::vector<std::string>{"x.conf"});
}

TEST_F(FilesTest, SecurityLabelIsKept) {
  const std::string path = At("httpd.conf");
  sandbox::WriteFile(path, "old\n");
  const std::string label = "system_u:object_r:httpd_config_t:s0";
  // A file system that refuses the label cannot show whether it is kept, so the test is skipped
  // there instead of failing.
  if (::setxattr(path.c_str(), "security.selinux", label.data(), label.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no security label";
  }
  ASSERT_TRUE(core::SafeWriteFile(path, "new\n", 0644).has_value());
  char buf[256];
  const ssize_t n = ::getxattr(path.c_str(), "security.selinux", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), label);

  // A file without a label gets none.
  const std::string plain = At("plain");
  sandbox::WriteFile(plain, "old\n");
  ASSERT_TRUE(core::SafeWriteFile(plain, "new\n", 0644).has_value());
  // A negative return means the attribute is absent.
  EXPECT_LT(::getxattr(plain.c_str(), "security.selinux", buf, sizeof buf), 0);
}

TEST_F(FilesTest, LinkChainWritesTheFinalTargetAndLinksStay) {
  const std::string real = At("real.conf");
  sandbox::WriteFile(real, "old\n", 0640);
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../real.conf", At("sub/second").c_str()), 0);  // relative to its directory
  ASSERT_EQ(::symlink(At("sub/second").c_str(), At("first").c_str()), 0);

  // Two links are passed: "first" is absolute, and "sub/second" is relative and starts from sub,
  // not from the working directory. The final file keeps 0640, and replacing the path given
  // instead of the final target would have turned "first" into a regular file.
  ASSERT_TRUE(core::SafeWriteFile(At("first"), "new\n", 0600).has_value());
  EXPECT_EQ(sandbox::ReadFile(real), "new\n");
  EXPECT_EQ(Lstat(real).st_mode & 07777, 0640u);
  EXPECT_TRUE(S_ISLNK(Lstat(At("first")).st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(At("sub/second")).st_mode));
  EXPECT_EQ(LinkTarget(At("first")), At("sub/second"));
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"first", "real.conf", "sub"}));
}

TEST_F(FilesTest, RelativeLinkThroughLinkedDirectoryIsResolvedOnDisk) {
  // alias -> a/b; alias/l -> ../t names a/t on disk, though its text would shorten to t.
  ASSERT_EQ(::mkdir(At("a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(At("a/b").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("a/b", At("alias").c_str()), 0);
  ASSERT_EQ(::symlink("../t", At("a/b/l").c_str()), 0);
  sandbox::WriteFile(At("a/t"), "old\n");

  ASSERT_TRUE(core::SafeWriteFile(At("alias/l"), "new\n", 0644).has_value());
  EXPECT_EQ(sandbox::ReadFile(At("a/t")), "new\n");
  EXPECT_TRUE(Missing(At("t")));
  EXPECT_EQ(List(At("a")), (std::vector<std::string>{"b", "t"}));
}

TEST_F(FilesTest, DanglingLinkCreatesItsTarget) {
  ASSERT_EQ(::symlink("target", At("link").c_str()), 0);
  // The missing target counts as a new file, so it gets the mode given, here too in spite of the
  // mask.
  ScopedUmask mask(077);
  ASSERT_TRUE(core::SafeWriteFile(At("link"), "made\n", 0644).has_value());
  EXPECT_EQ(sandbox::ReadFile(At("target")), "made\n");
  EXPECT_EQ(Lstat(At("target")).st_mode & 07777, 0644u);
  EXPECT_TRUE(S_ISLNK(Lstat(At("link")).st_mode));
}

TEST_F(FilesTest, FailuresNameTheStepAndLeaveNothingBehind) {
  ASSERT_EQ(::symlink("loop-b", At("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", At("loop-b").c_str()), 0);
  ASSERT_EQ(::mkdir(At("adir").c_str(), 0755), 0);
  struct Case {
    std::string path, error;
  };
  // The rows fail at three successive steps: resolving the path, looking at the target and
  // creating the temporary file. The last one fails because the temporary file goes into the
  // target's directory, which does not exist.
  const Case cases[] = {
      {At("loop-a"), "write " + At("loop-a") + ": resolve symbolic link: too many levels of symbolic links"},
      {At("adir"), "write " + At("adir") + ": examine target: is a directory"},
      {At("nodir/x"), "write " + At("nodir/x") + ": create temporary file: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = core::SafeWriteFile(c.path, "x", 0644);
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().text(), c.error);
  }
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"adir", "loop-a", "loop-b"}));
  EXPECT_TRUE(List(At("adir")).empty());
}

TEST_F(FilesTest, DiskFullKeepsTheOldContent) {
  const std::string small = At("small");
  sandbox::ScopedTmpfs fs(small, "size=64k");
  ASSERT_TRUE(fs.mounted());
  const std::string path = small + "/data.json";
  sandbox::WriteFile(path, "old content\n", 0640);

  // 256 KiB cannot fit into a 64 KiB file system. That the write runs out of space shows that the
  // temporary file lies on the target's own file system, which a rename needs. The target is
  // replaced only after a complete write, so its old content and mode survive.
  auto got = core::SafeWriteFile(path, std::string(256 * 1024, 'x'), 0644);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "write " + path + ": write temporary file: no space left on device");
  EXPECT_EQ(sandbox::ReadFile(path), "old content\n");
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0640u);
  EXPECT_EQ(List(small), std::vector<std::string>{"data.json"});

  // What fits is written.
  ASSERT_TRUE(core::SafeWriteFile(path, std::string(16 * 1024, 'y'), 0644).has_value());
  // The small write also depends on the clean-up: a temporary file left by the failed attempt
  // would still fill the file system.
  EXPECT_EQ(sandbox::ReadFile(path), std::string(16 * 1024, 'y'));
  EXPECT_EQ(List(small), std::vector<std::string>{"data.json"});
}

TEST_F(FilesTest, ReadOnlyFileSystemKeepsTheOldContent) {
  const std::string ro = At("ro");
  sandbox::ScopedTmpfs fs(ro, "size=64k");
  ASSERT_TRUE(fs.mounted());
  sandbox::WriteFile(ro + "/f", "old\n");
  // The file has to be there before this step, since nothing can be created afterwards.
  ASSERT_TRUE(fs.MakeReadOnly());
  auto got = core::SafeWriteFile(ro + "/f", "new\n", 0644);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "write " + ro + "/f: create temporary file: read-only file system");
  EXPECT_EQ(sandbox::ReadFile(ro + "/f"), "old\n");
}

TEST_F(FilesTest, SafeCopy) {
  const std::string source = At("source");
  std::string content;
  while (content.size() < 300'000) content += "line " + std::to_string(content.size()) + "\n";
  // The source's mode 0600 must not reach a destination: the existing one stays at 0640 and the
  // new one gets 0644.
  sandbox::WriteFile(source, content, 0600);

  // An existing destination keeps its mode; a new one gets the mode given.
  sandbox::WriteFile(At("old"), "old\n", 0640);
  ASSERT_TRUE(core::SafeCopyFile(source, At("old"), 0600).has_value());
  EXPECT_EQ(sandbox::ReadFile(At("old")), content);
  EXPECT_EQ(Lstat(At("old")).st_mode & 07777, 0640u);
  ASSERT_TRUE(core::SafeCopyFile(source, At("fresh"), 0644).has_value());
  EXPECT_EQ(sandbox::ReadFile(At("fresh")), content);
  EXPECT_EQ(Lstat(At("fresh")).st_mode & 07777, 0644u);

  // The error names the destination first, then the failed step with the source, so both paths can
  // be told apart.
  auto got = core::SafeCopyFile(At("missing"), At("old"), 0644);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "write " + At("old") + ": open " + At("missing") + ": no such file or directory");
  EXPECT_EQ(sandbox::ReadFile(At("old")), content);

  // A source that cannot be read leaves the destination and no temporary file.
  got = core::SafeCopyFile(dir_, At("old"), 0644);
  // Opening a directory as the source succeeds and reading it fails, by which time a temporary
  // file may exist. The listing below shows that it was removed.
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Contains(got.error().text(), "read " + dir_ + ": is a directory")) << got.error().text();
  EXPECT_EQ(List(dir_), (std::vector<std::string>{"fresh", "old", "source"}));
}

// --- The link rule ---

TEST_F(FilesTest, LinksOthersCouldHavePlacedAreRefused) {
  const uid_t user = sandbox::CreateUser("zibplant");
  const std::string uid = std::to_string(user);
  struct Case {
    const char* name;
    mode_t dir_mode;
    uid_t dir_owner, link_owner;
    bool dangling;
    std::string why;  // empty: the link is followed
  };
  // In these rows a link is followed when root owns both the link and its directory, and neither
  // group nor others can write to the directory. One breach is enough to refuse it. A sticky bit
  // does not excuse a world-writable directory, and a dangling link is judged like one with a
  // target.
  const Case cases[] = {
      {"root's link in root's directory", 0755, 0, 0, false, ""},
      {"root's dangling link in root's directory", 0700, 0, 0, true, ""},
      {"link owned by another user", 0755, 0, user, false, "owned by uid " + uid},
      {"dangling link owned by another user", 0755, 0, user, true, "owned by uid " + uid},
      {"directory owned by another user", 0755, user, 0, false, "directory owned by uid " + uid},
      {"group-writable directory", 0775, 0, 0, false, "directory writable by group or others"},
      {"world-writable directory", 0757, 0, 0, false, "directory writable by group or others"},
      {"sticky world-writable directory", 01777, 0, 0, true, "directory writable by group or others"},
  };
  // The row number becomes part of the names, and later code relies on it: d1/link as a copy
  // source, d3 as a link of another user, d7 as a world-writable directory. Inserting or moving
  // rows shifts these names.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = At("d" + std::to_string(++n));
    const std::string target = At("target" + std::to_string(n));
    const std::string link = dir + "/link";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    if (!c.dangling) sandbox::WriteFile(target, "old\n", 0600);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // lchown changes the link itself. chown would follow it and change the target, or fail where
    // the target is missing.
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    ASSERT_EQ(::chown(dir.c_str(), c.dir_owner, c.dir_owner), 0);
    // The mode is set separately because the mode given to mkdir is cut by the creation mask,
    // which would remove the write bits some rows need.
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);

    const auto checked = core::CheckLinkSafe(link);
    const auto written = core::SafeWriteFile(link, "new\n", 0644);
    // The source is the link of the first row, which the write just above, in that row, filled
    // with "new\n". The copy therefore leaves the same content as the write, and one check of the
    // target serves both.
    const auto copied = core::SafeCopyFile(At("d1/link"), link, 0644);
    if (c.why.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().text();
      ASSERT_TRUE(written.has_value()) << written.error().text();
      EXPECT_TRUE(copied.has_value()) << copied.error().text();
      EXPECT_EQ(sandbox::ReadFile(target), "new\n");
    } else {
      const std::string error = "untrusted symbolic link " + link + ": " + c.why;
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().text(), error);
      ASSERT_FALSE(written.has_value());
      // The write and the copy report the text of CheckLinkSafe behind their own path and step.
      EXPECT_EQ(written.error().text(), "write " + link + ": resolve symbolic link: " + error);
      ASSERT_FALSE(copied.has_value());
      EXPECT_EQ(copied.error().text(), "write " + link + ": resolve symbolic link: " + error);
      // A refusal must not touch the target: a missing one is not created and an existing one
      // keeps its content.
      if (c.dangling) {
        EXPECT_TRUE(Missing(target));
      } else {
        EXPECT_EQ(sandbox::ReadFile(target), "old\n");
      }
    }
    EXPECT_EQ(List(dir), std::vector<std::string>{"link"});
  }

  // Every link of a chain is held to the rule: a trusted link to an untrusted one is refused.
  ASSERT_EQ(::symlink(At("d3/link").c_str(), At("chain").c_str()), 0);
  // "chain" itself passes the rule, and the error names d3/link, the link that broke it, not only
  // the path given.
  const auto written = core::SafeWriteFile(At("chain"), "new\n", 0644);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "write " + At("chain") + ": resolve symbolic link: untrusted symbolic link " +
                                        At("d3/link") + ": owned by uid " + uid);
  EXPECT_EQ(sandbox::ReadFile(At("target3")), "old\n");

  // Only links are examined: a file, or nothing, in an open directory passes, and the write
  // replaces whatever entry is there.
  EXPECT_TRUE(core::CheckLinkSafe(At("d7/none")).has_value());
  sandbox::WriteFile(At("d7/file"), "old\n");
  EXPECT_TRUE(core::CheckLinkSafe(At("d7/file")).has_value());
  EXPECT_TRUE(core::SafeWriteFile(At("d7/file"), "new\n", 0644).has_value());
}

// --- The mode of the new content ---

TEST_F(FilesTest, WriteModeSetsTheBitsOfTheNewContent) {
  const uid_t user = sandbox::CreateUser("zibmode");
  struct Case {
    const char* name;
    int old;  // -1: no file before
    mode_t new_mode;
    core::WriteMode mode;
    mode_t want;
  };
  // Keep, also the default, leaves an existing mode alone and gives a new file the mode passed.
  // Exact overrides both. Clear removes bits from the existing mode, or from the passed one for a
  // new file: 0664 without 0077 is 0600, 02775 without 0007 is 02770, and 0666 without 0022 is
  // 0644.
  const Case cases[] = {
      {"keep: existing file", 0644, 0600, {}, 0644},
      {"keep: new file", -1, 0640, core::WriteMode::Keep(), 0640},
      {"exact over an existing file", 0644, 0644, core::WriteMode::Exact(0600), 0600},
      {"exact over set-id bits", 04755, 0644, core::WriteMode::Exact(0750), 0750},
      {"exact sets set-id bits", 0755, 0644, core::WriteMode::Exact(02750), 02750},
      {"exact: new file", -1, 0644, core::WriteMode::Exact(0600), 0600},
      {"clear from an existing file", 0664, 0644, core::WriteMode::Clear(0077), 0600},
      {"clear keeps the other bits", 02775, 0600, core::WriteMode::Clear(0007), 02770},
      {"clear: new file", -1, 0666, core::WriteMode::Clear(0022), 0644},
  };
  // With an empty mask, bits missing from a result can only have been removed by the write mode.
  ScopedUmask mask(0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The write and the copy must obey the same rule. The counter gives both runs a path of their
    // own, so the second does not start from the result of the first.
    for (const bool copy : {false, true}) {
      const std::string path = At("m" + std::to_string(++n));
      if (c.old >= 0) {
        sandbox::WriteFile(path, "old\n");
        // The owner goes first: a change of owner clears set-id bits, and the row with 04755 would
        // lose its bit if chmod came before.
        ASSERT_EQ(::chown(path.c_str(), user, user), 0);
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.old)), 0);
      }
      sandbox::WriteFile(At("source"), "new\n", 0600);
      const auto written = copy ? core::SafeCopyFile(At("source"), path, c.new_mode, c.mode)
                                : core::SafeWriteFile(path, "new\n", c.new_mode, c.mode);
      ASSERT_TRUE(written.has_value()) << written.error().text();
      const struct stat st = Lstat(path);
      EXPECT_EQ(st.st_mode & 07777, c.want) << (copy ? "copy" : "write");
      // A replaced file stays with its old owner; a new one belongs to root, who runs the test.
      EXPECT_EQ(st.st_uid, c.old >= 0 ? user : 0u);
      EXPECT_EQ(sandbox::ReadFile(path), "new\n");
    }
  }
}

// --- Extended attributes ---

// Every extended attribute of a file, by name.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  // The names come as one block of zero-terminated strings, so a step is the name's length plus
  // one for the zero. On an error size is -1 and the map stays empty.
  for (ssize_t at = 0; at < size;) {
    const std::string name = names + at;
    at += static_cast<ssize_t>(name.size()) + 1;
    char value[4096];
    // The length comes from the call, as a value may contain zero bytes. A value larger than the
    // buffer fails and is left out of the map.
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (n >= 0) attributes[name] = std::string(value, static_cast<std::size_t>(n));
  }
  return attributes;
}

// The ACL as getfacl shows it, without the file name.
std::string Acl(const std::string& path) {
  std::string out;
  // The options drop the header and the remarks on effective rights, so the output of two files
  // can be compared as text.
  EXPECT_EQ(sandbox::Run({"getfacl", "-c", "-E", "-p", path}, &out), 0) << out;
  return out;
}

TEST_F(FilesTest, EveryExtendedAttributeIsCarriedOver) {
  const uid_t user = sandbox::CreateUser("zibattr");
  const std::string path = At("tool");
  sandbox::WriteFile(path, "old\n", 0754);
  ASSERT_EQ(::chown(path.c_str(), user, user), 0);
  ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "zib", 3, 0), 0);
  // The zero in the middle of this three-byte value catches code that treats values as C strings.
  ASSERT_EQ(::setxattr(path.c_str(), "trusted.zib", "t\0x", 3, 0), 0);
  ASSERT_EQ(sandbox::Run({"setfacl", "-m", "u:nobody:rw,g:adm:r", path}), 0);
  // File capabilities go last: the owner change above would have cleared them.
  ASSERT_EQ(sandbox::Run({"setcap", "cap_net_bind_service=ep", path}), 0);
  const auto before = Attributes(path);
  // The mask becomes the union of the named entries and the group's r-x, which is rwx. The group
  // bits show the mask, so 0754 reads as 0774 from here on.
  const mode_t mode = Lstat(path).st_mode & 07777;  // the ACL's mask widened the group bits
  // These checks keep the comparison below from passing on attributes that were not stored in the
  // first place.
  ASSERT_TRUE(before.contains("security.capability"));
  ASSERT_TRUE(before.contains("system.posix_acl_access"));
  ASSERT_TRUE(before.contains("user.origin"));

  ASSERT_TRUE(core::SafeWriteFile(path, "new\n", 0644).has_value());
  // For the capability to be still there, it must be put on the new file after its owner is set,
  // because a change of owner clears it.
  EXPECT_EQ(Attributes(path), before);
  EXPECT_EQ(Lstat(path).st_mode & 07777, mode);
  EXPECT_EQ(Lstat(path).st_uid, user);

  // Narrower bits narrow the ACL with them, as chmod does: the named entries stay, masked.
  sandbox::WriteFile(At("reference"), "", 0754);
  ASSERT_EQ(sandbox::Run({"setfacl", "-m", "u:nobody:rw,g:adm:r", At("reference")}), 0);
  // chmod on a file with the same ACL supplies the expected result: on such a file the group bits
  // go into the ACL's mask, here "---". Clearing 0077 from 0774 must end in the same 0700 and the
  // same ACL text.
  ASSERT_EQ(::chmod(At("reference").c_str(), 0700), 0);
  ASSERT_TRUE(core::SafeWriteFile(path, "secret\n", 0644, core::WriteMode::Clear(0077)).has_value());
  EXPECT_EQ(Lstat(path).st_mode & 07777, 0700u);
  EXPECT_EQ(Acl(path), Acl(At("reference")));
  EXPECT_TRUE(Contains(Acl(path), "user:nobody:rw-")) << Acl(path);
  EXPECT_TRUE(Contains(Acl(path), "mask::---")) << Acl(path);
  EXPECT_EQ(Attributes(path).count("security.capability"), 1u);
  EXPECT_EQ(Attributes(path).at("user.origin"), "zib");

  // A file without an ACL gets none from its directory's default ACL.
  const std::string plain = At("acl-dir/plain");
  // The file is written before the directory gets its default ACL, so it has none itself. A
  // temporary file created afterwards inherits one, which must not remain on the result.
  sandbox::WriteFile(plain, "old\n", 0640);
  ASSERT_EQ(sandbox::Run({"setfacl", "-d", "-m", "u:nobody:rwx", At("acl-dir")}), 0);
  ASSERT_TRUE(core::SafeWriteFile(plain, "new\n", 0644).has_value());
  EXPECT_FALSE(Attributes(plain).contains("system.posix_acl_access"));
  EXPECT_EQ(Lstat(plain).st_mode & 07777, 0640u);
}

TEST_F(FilesTest, ReadFile) {
  sandbox::WriteFile(At("a"), std::string(100'000, 'a') + "end");
  EXPECT_EQ(core::ReadFile(At("a")), std::string(100'000, 'a') + "end");
  // An empty file gives an empty value, which is distinct from the error for a missing file.
  sandbox::WriteFile(At("empty"), "");
  EXPECT_EQ(core::ReadFile(At("empty")), "");
  auto got = core::ReadFile(At("missing"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "open " + At("missing") + ": no such file or directory");
}

TEST_F(FilesTest, CreationMaskIsReadWithoutChange) {
  for (const mode_t mask : {022, 077, 027, 0}) {
    ScopedUmask scoped(mask);
    EXPECT_EQ(core::CreationMask(), mask);
    // The umask call can read the mask only by setting another, so a careless reader would leave a
    // different mask behind. The second call would return it.
    EXPECT_EQ(core::CreationMask(), mask);
  }
}

// --- No-follow forms ---

TEST_F(FilesTest, CreateFileNoFollow) {
  ScopedUmask mask(077);
  // The result has three outcomes: true when the file was made, false when it was already there,
  // and an error. The mask does not reduce the mode given.
  auto made = core::CreateFileNoFollow(At("accesslist"), 0644);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_TRUE(*made);
  EXPECT_EQ(Lstat(At("accesslist")).st_mode & 07777, 0644u);
  EXPECT_EQ(sandbox::ReadFile(At("accesslist")), "");

  made = core::CreateFileNoFollow(At("config.json"), 0600, "null");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(sandbox::ReadFile(At("config.json")), "null");
  EXPECT_EQ(Lstat(At("config.json")).st_mode & 07777, 0600u);

  // An existing file is left alone.
  sandbox::WriteFile(At("kept"), "kept\n", 0640);
  // Neither the content nor the mode passed is applied to a file that exists.
  made = core::CreateFileNoFollow(At("kept"), 0644, "other");
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(*made);
  EXPECT_EQ(sandbox::ReadFile(At("kept")), "kept\n");
  EXPECT_EQ(Lstat(At("kept")).st_mode & 07777, 0640u);
}

TEST_F(FilesTest, NoFollowFormsRefuseALink) {
  sandbox::WriteFile(At("victim"), "secret\n", 0600);
  ASSERT_EQ(::symlink(At("victim").c_str(), At("link").c_str()), 0);
  ASSERT_EQ(::symlink(At("planted").c_str(), At("dangling").c_str()), 0);
  ASSERT_EQ(::mkdir(At("realdir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(At("realdir").c_str(), At("dirlink").c_str()), 0);

  // Creating through this link would have made "planted" wherever the link points, so the check
  // after it looks for that name.
  auto made = core::CreateFileNoFollow(At("dangling"), 0644);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text(), "create " + At("dangling") + ": is a symbolic link");
  EXPECT_TRUE(Missing(At("planted")));
  // A link to an existing file is an error too, not the false that a regular file would give.
  made = core::CreateFileNoFollow(At("link"), 0644, "x");
  ASSERT_FALSE(made.has_value());

  auto chowned = core::ChownNoFollow(At("link"), 4242, 4242);
  ASSERT_FALSE(chowned.has_value());
  EXPECT_EQ(chowned.error().text(), "chown " + At("link") + ": is a symbolic link");
  auto chmoded = core::ChmodNoFollow(At("link"), 0666);
  ASSERT_FALSE(chmoded.has_value());
  EXPECT_EQ(chmoded.error().text(), "chmod " + At("link") + ": is a symbolic link");
  auto dir = core::MakeDirsNoFollow(At("dirlink"), 0755);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "mkdir " + At("dirlink") + ": is a symbolic link");
  EXPECT_FALSE(core::ChownNoFollow(At("dirlink"), 4242, 4242).has_value());

  // Neither the target nor the link itself changed.
  const struct stat victim = Lstat(At("victim"));
  EXPECT_EQ(victim.st_uid, 0u);
  EXPECT_EQ(victim.st_mode & 07777, 0600u);
  EXPECT_EQ(sandbox::ReadFile(At("victim")), "secret\n");
  // Lstat looks at the link here, so a change of owner that landed on the link instead of its
  // target would also show.
  EXPECT_EQ(Lstat(At("link")).st_uid, 0u);
  EXPECT_EQ(Lstat(At("realdir")).st_uid, 0u);
  EXPECT_EQ(Lstat(At("realdir")).st_mode & 07777, 0700u);
}

TEST_F(FilesTest, ChownAndChmodNoFollow) {
  sandbox::WriteFile(At("f"), "x", 0644);
  ASSERT_TRUE(core::ChownNoFollow(At("f"), 4242, 4343).has_value());
  EXPECT_EQ(Lstat(At("f")).st_uid, 4242u);
  EXPECT_EQ(Lstat(At("f")).st_gid, 4343u);
  // An id of -1 leaves that id as it is, as with the chown system call, so only the group changes.
  ASSERT_TRUE(core::ChownNoFollow(At("f"), static_cast<uid_t>(-1), 5454).has_value());
  EXPECT_EQ(Lstat(At("f")).st_uid, 4242u);
  EXPECT_EQ(Lstat(At("f")).st_gid, 5454u);

  // This follows the owner changes because they would clear the set-user-id bit in 04751.
  ASSERT_TRUE(core::ChmodNoFollow(At("f"), 04751).has_value());
  EXPECT_EQ(Lstat(At("f")).st_mode & 07777, 04751u);
  // Directories are accepted as well as regular files.
  ASSERT_EQ(::mkdir(At("d").c_str(), 0700), 0);
  ASSERT_TRUE(core::ChmodNoFollow(At("d"), 0770).has_value());
  EXPECT_EQ(Lstat(At("d")).st_mode & 07777, 0770u);
  ASSERT_TRUE(core::ChownNoFollow(At("d"), 4242, 4242).has_value());
  EXPECT_EQ(Lstat(At("d")).st_uid, 4242u);

  auto got = core::ChownNoFollow(At("missing"), 1, 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "chown " + At("missing") + ": no such file or directory");
  got = core::ChmodNoFollow(At("missing"), 0644);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "chmod " + At("missing") + ": no such file or directory");
}

TEST_F(FilesTest, MakeDirsNoFollow) {
  // With this mask a plain mkdir would give 0700. The loop checks the parents too, since all three
  // levels are created by one call and must get the full mode.
  ScopedUmask mask(077);
  ASSERT_TRUE(core::MakeDirsNoFollow(At("data/audit/deep"), 0755).has_value());
  for (const std::string d : {"data", "data/audit", "data/audit/deep"}) {
    const struct stat st = Lstat(At(d));
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
  }
  // An existing directory is left as it is.
  ASSERT_EQ(::chmod(At("data/audit").c_str(), 0700), 0);
  ASSERT_TRUE(core::MakeDirsNoFollow(At("data/audit"), 0755).has_value());
  // A trailing slash must neither make the last element empty nor change the result.
  ASSERT_TRUE(core::MakeDirsNoFollow(At("data/audit/"), 0755).has_value());
  EXPECT_EQ(Lstat(At("data/audit")).st_mode & 07777, 0700u);

  // Links among the parents are followed; only the last element must be no link.
  ASSERT_EQ(::symlink(At("data").c_str(), At("datalink").c_str()), 0);
  // The new directory appears under the real "data", which shows that the link was followed.
  ASSERT_TRUE(core::MakeDirsNoFollow(At("datalink/msa"), 0770).has_value());
  EXPECT_EQ(Lstat(At("data/msa")).st_mode & 07777, 0770u);

  sandbox::WriteFile(At("file"), "");
  auto got = core::MakeDirsNoFollow(At("file"), 0755);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "mkdir " + At("file") + ": not a directory");
  // Here the file stands among the parents, so the test checks the cause and not the full text.
  got = core::MakeDirsNoFollow(At("file/sub"), 0755);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Contains(got.error().text(), "not a directory")) << got.error().text();
}

}  // namespace

TEST_F(FilesTest, FileHoldsOnlyTheSameBytes) {
  // FileHolds gives a plain bool, so a path that cannot be read is simply false. The bytes must
  // match over the full length: with "abc" on disk, both the shorter "ab" and the longer "abc\n"
  // fail.
  const std::string path = dir_ + "/held";
  EXPECT_FALSE(core::FileHolds(path, ""));  // missing, even for empty bytes
  sandbox::WriteFile(path, "abc");
  EXPECT_TRUE(core::FileHolds(path, "abc"));
  EXPECT_FALSE(core::FileHolds(path, "abc\n"));
  EXPECT_FALSE(core::FileHolds(path, "ab"));
  EXPECT_FALSE(core::FileHolds(dir_, ""));  // a directory holds no bytes
}
