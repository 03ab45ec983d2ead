// The ClamAV signature installer, tested by the real clamscan on one-line signature files.
#include "scan/rulemanager_clamav.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "rulemanager_fixture.h"

namespace rulemanager::clamav {
namespace {

using testing::Exists;
using testing::ModeOf;

// Runs the ClamAV installer's Apply, which has clamscan test the feed's signature files before
// they are copied into the database directory. The fixture lays three one-line signature files,
// names the scanner in the inventory and writes the settings file that serves as the scan sample.
// A failed test or a refused set-up must leave the database untouched, with one log line and no
// task. A successful copy that changes something queues task 29.
constexpr const char* kFeed = "/var/quv/data/rules/clamav";
constexpr const char* kDb = "/var/lib/zib-clamav";

// The hex form of "zib-test-marker", and the MD5 of "zib hdb sample" (14 bytes).
constexpr const char* kNdb = "Zib.Test.Ndb:0:*:7a69622d746573742d6d61726b6572\n";
constexpr const char* kHdb = "0d8b5d2c1d7c0d1a2b3c4d5e6f708192:14:Zib.Test.Hdb\n";
constexpr const char* kCdb = "Zib.Test.Cdb:CL_TYPE_ZIP:*:zibtest\\.txt:*:*:*:*:*:*\n";

// Gives 0 when the file cannot be read by lstat. Two missing files would compare equal, so the
// content is checked first where this is used.
ino_t Inode(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ClamavTest : public testing::InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    // Must follow the base class's SetUp, which resets both the inventory and the settings.
    Scanner("/usr/bin/clamscan");
    Settings({{"CLAMAV_DatabaseDirectory", kDb}, {"CLAMAV_CDB_SIGNATURES", "no"}});
    sandbox::LayTree("", {{std::string(kDb) + "/", ""}});
    sandbox::WriteFile("/var/quv/etc/config", "[General]\nUSERNAME=\"admin\"\n");
    sandbox::LayTree(kFeed, {{"a.ndb", kNdb}, {"b.hdb", kHdb}, {"c.cdb", kCdb}});
  }
  static void Scanner(const std::string& path) {
    // A fresh area replaces the old one, so nothing from an earlier scanner carries over between
    // cases.
    auto area = std::make_shared<sysinfo::clamav::Clamav>();
    area->PathBinScan = path;
    sysinfo::Instance().Clamav = area;
  }
  std::string Db(const char* name) { return std::string(kDb) + "/" + name; }
};

// Covers the first install, a quiet second run and the repair of an altered file. The file
// other.ndb has no counterpart in the feed and must survive.
TEST_F(ClamavTest, TestedSignaturesAreCopiedOnce) {
  sandbox::WriteFile(Db("other.ndb"), "kept\n");
  Apply(*ctx_);
  EXPECT_TRUE(Logged().empty()) << ::testing::PrintToString(Logged());
  EXPECT_EQ(sandbox::ReadFile(Db("a.ndb")), kNdb);
  EXPECT_EQ(ModeOf(Db("a.ndb")), 0644u);
  EXPECT_EQ(sandbox::ReadFile(Db("b.hdb")), kHdb);
  // Container signatures are off: dropped from the feed, never installed.
  EXPECT_FALSE(Exists(Db("c.cdb")));
  EXPECT_FALSE(Exists(std::string(kFeed) + "/c.cdb"));
  EXPECT_EQ(sandbox::ReadFile(Db("other.ndb")), "kept\n");
  EXPECT_EQ(Tasks(), std::vector<int>{29});

  NewRun();
  const ino_t a = Inode(Db("a.ndb"));
  Apply(*ctx_);
  EXPECT_EQ(Inode(Db("a.ndb")), a);
  EXPECT_TRUE(Tasks().empty());

  // Same length, other bytes.
  std::string changed = kNdb;
  // Turns "Zib.Test.Ndb" into "Zib.Xest.Ndb". The size stays equal, so comparing sizes alone would
  // miss the change.
  changed[4] = 'X';
  sandbox::WriteFile(Db("a.ndb"), changed);
  NewRun();
  Apply(*ctx_);
  EXPECT_EQ(sandbox::ReadFile(Db("a.ndb")), kNdb);
  EXPECT_EQ(Tasks(), std::vector<int>{29});
}

// The setting has to be on before the first Apply, since a run with it off deletes c.cdb from the
// feed.
TEST_F(ClamavTest, ContainerSignaturesWhenSwitchedOn) {
  Settings({{"CLAMAV_CDB_SIGNATURES", "yes"}});
  Apply(*ctx_);
  EXPECT_EQ(sandbox::ReadFile(Db("c.cdb")), kCdb);
  EXPECT_EQ(sandbox::ReadFile(Db("a.ndb")), kNdb);
}

// The feed is tested as a whole: a.ndb is valid in both cases, yet it is not copied when another
// file is malformed or when a signature matches the sample.
TEST_F(ClamavTest, FailedTestCopiesNothing) {
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::string logged_prefix;
  } cases[] = {
      {"malformed signature", "d.ndb", "garbage line\n", "clamav.Apply:error:LibClamAV Error"},
      // The settings file holds what a signature detects.
      {"detection in the sample", "/var/quv/etc/config", "zib-test-marker\n", "clamav.Apply:error:"},
  };
  for (const auto& c : cases) {
    sandbox::LayTree(kFeed, {{"a.ndb", kNdb}});
    // An absolute name is written as it is, here the settings file. A bare name goes into the
    // feed.
    sandbox::WriteFile(c.file[0] == '/' ? c.file : std::string(kFeed) + "/" + c.file, c.content);
    NewRun();
    Apply(*ctx_);
    EXPECT_FALSE(Exists(Db("a.ndb"))) << c.name;
    ASSERT_EQ(Logged().size(), 1u) << c.name;
    // Compares only the start of the line, because the rest is the scanner's own wording.
    EXPECT_EQ(Logged()[0].rfind(c.logged_prefix, 0), 0u) << c.name << ": " << Logged()[0];
    EXPECT_TRUE(Tasks().empty()) << c.name;
    // Undoes this case's changes, together with the unlink below, so the next one fails only for
    // its own reason.
    sandbox::WriteFile("/var/quv/etc/config", "[General]\n");
    ::unlink((std::string(kFeed) + "/d.ndb").c_str());
  }
}

// Each set-up is refused with one exact message and copies nothing. A path to clamdscan is
// answered like an empty path, and the database directory has to be absolute.
TEST_F(ClamavTest, RefusedSetUps) {
  struct Case {
    const char* name;
    std::string scanner;
    std::string db;
    std::string logged;
  } cases[] = {
      {"scanner cannot start", "/opt/none/clamscan", kDb,
       "clamav.Apply:error:exec: \"/opt/none/clamscan\": no such file or directory"},
      {"daemon client", "/usr/bin/clamdscan", kDb,
       "clamav.Apply:error:no clamscan to test the signatures"},
      {"no scanner", "", kDb, "clamav.Apply:error:no clamscan to test the signatures"},
      {"empty directory", "/usr/bin/clamscan", "",
       "clamav.Apply:error:CLAMAV_DatabaseDirectory is not an absolute path: \"\""},
      {"relative directory", "/usr/bin/clamscan", "var/lib/clamav",
       "clamav.Apply:error:CLAMAV_DatabaseDirectory is not an absolute path: \"var/lib/clamav\""},
  };
  for (const auto& c : cases) {
    Scanner(c.scanner);
    Settings({{"CLAMAV_DatabaseDirectory", c.db}});
    NewRun();
    Apply(*ctx_);
    EXPECT_EQ(Logged(), std::vector<std::string>{c.logged}) << c.name;
    EXPECT_FALSE(Exists(Db("a.ndb"))) << c.name;
    EXPECT_TRUE(Tasks().empty()) << c.name;
  }
}

// An entry that cannot be read is logged and passed over. Unlike a failed signature test, it does
// not stop the other files from being installed.
TEST_F(ClamavTest, UnreadableEntryIsSkipped) {
  sandbox::LayTree(kFeed, {{"sub/", ""}});
  Apply(*ctx_);
  EXPECT_EQ(Logged(), std::vector<std::string>{
                          "clamav.Apply:error:read:read /var/quv/data/rules/clamav/sub: is a directory"});
  EXPECT_EQ(sandbox::ReadFile(Db("a.ndb")), kNdb);
  EXPECT_EQ(Tasks(), std::vector<int>{29});
}

}  // namespace
}  // namespace rulemanager::clamav
