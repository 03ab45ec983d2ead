/*
 * Checks the file logger that hxlog::New opens and the loggers that hand their text to a function.
 * Most file cases log under a FixedClock and then compare the whole file as one string, so time
 * stamps, level filtering and dropped lines are covered together. The clock is not passed to the
 * logger; it takes effect by being alive, so it has to exist before the first Log whose stamp is
 * compared. Stamps are in local time, which is why the fixture sets the zone before each case.
 */
#include "core/hxlog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "support/sandbox.h"

namespace {

// Central European time without a zone database: UTC+1, UTC+2 in summer.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

class HxlogTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    setenv("TZ", kZone, 1);
    // setenv changes only the environment; tzset makes the C library take up the new zone.
    tzset();
    path_ = sandbox::ScratchDir() + "/zib.log";
  }

  // 5 March 2024, 14:02:09 local time.
  static core::TimePoint March5() {
    // Given in UTC, one hour behind local winter time: 13:02:09 here is logged as 14:02:09.
    return core::FromCivil({2024, 3, 5, 13, 2, 9, 0, 0}, core::Zone::UTC());
  }

  std::string path_;
};

TEST_F(HxlogTest, LineForm) {
  core::FixedClock clock(March5());
  auto logger = hxlog::New(path_);
  ASSERT_TRUE(logger.has_value()) << logger.error().text();
  (*logger)->Log(0, "started");
  (*logger)->Log(0, "ends in a line feed\n");  // gets no second one
  (*logger)->Log(0, "");
  (*logger)->Log(0, "two\nlines");
  // Thirty days on is 4 April, past the last Sunday in March, so 13:02:09 UTC now shows as
  // 15:02:09. The 999 ms must be cut off, not rounded up to :10.
  clock.Set(March5() + std::chrono::hours(24 * 30) + std::chrono::milliseconds(999));
  (*logger)->Log(0, "summer time, fraction dropped");
  (*logger)->Close();
  EXPECT_EQ(sandbox::ReadFile(path_),
            "2024/03/05 14:02:09 started\n"
            "2024/03/05 14:02:09 ends in a line feed\n"
            "2024/03/05 14:02:09 \n"
            "2024/03/05 14:02:09 two\nlines\n"
            "2024/04/04 15:02:09 summer time, fraction dropped\n");
}

TEST_F(HxlogTest, Levels) {
  struct Case {
    int set, want;
  };
  // Levels are held within 0 to 5: 9 and 6 come down to 5, -1 comes up to 0.
  const Case clamps[] = {{9, 5}, {-1, 0}, {0, 0}, {3, 3}, {5, 5}, {6, 5}};
  auto logger = hxlog::New(path_);
  ASSERT_TRUE(logger.has_value());
  EXPECT_EQ((*logger)->Level(), 0);
  for (const auto& c : clamps) {
    (*logger)->SetLevel(c.set);
    EXPECT_EQ((*logger)->Level(), c.want) << c.set;
  }

  // A line passes when its level is not above the logger's: 1 at 1 is kept, 2 at 1 is dropped, and
  // -3 passes because it is below even the lowest setting.
  core::FixedClock clock(March5());
  (*logger)->SetLevel(0);
  (*logger)->Log(0, "a: level 0 at 0");
  (*logger)->Log(1, "dropped: level 1 at 0");
  (*logger)->SetLevel(1);
  (*logger)->Log(2, "dropped: level 2 at 1");
  (*logger)->Log(1, "b: level 1 at 1");
  (*logger)->SetLevel(9);
  (*logger)->Log(5, "c: level 5 at 5");
  (*logger)->Log(6, "dropped: level 6 at 5");
  (*logger)->Log(-3, "d: negative level");
  // The logger is still open here, so lines must reach the file without waiting for Close.
  EXPECT_EQ(sandbox::ReadFile(path_),
            "2024/03/05 14:02:09 a: level 0 at 0\n"
            "2024/03/05 14:02:09 b: level 1 at 1\n"
            "2024/03/05 14:02:09 c: level 5 at 5\n"
            "2024/03/05 14:02:09 d: negative level\n");
}

TEST_F(HxlogTest, NewCreatesWithExactModeAndAppends) {
  // Under this mask a plain open with 0644 would give 0600 (0644 without 077), so the 0644
  // expected below shows that New sets the mode whatever the mask is.
  mode_t old = umask(077);
  {
    auto logger = hxlog::New(path_);
    // Put back before the first ASSERT, which could leave the test and let the strict mask reach
    // later cases.
    umask(old);
    ASSERT_TRUE(logger.has_value());
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }

  // An existing file keeps its content and its mode; lines go after it.
  sandbox::WriteFile(path_, "old line\n", 0600);
  core::FixedClock clock(March5());
  {
    auto logger = hxlog::New(path_);
    ASSERT_TRUE(logger.has_value());
    (*logger)->Log(0, "new line");
  }  // the destructor closes
  EXPECT_EQ(sandbox::ReadFile(path_), "old line\n2024/03/05 14:02:09 new line\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(HxlogTest, OpenErrors) {
  const std::string missing_dir = sandbox::ScratchDir() + "/no/such/dir/zib.log";
  auto logger = hxlog::New(missing_dir);
  ASSERT_FALSE(logger.has_value());
  EXPECT_EQ(logger.error().text(), "open " + missing_dir + ": no such file or directory");

  const std::string dir = sandbox::ScratchDir();
  logger = hxlog::New(dir);
  ASSERT_FALSE(logger.has_value());
  EXPECT_EQ(logger.error().text(), "open " + dir + ": is a directory");
}

TEST_F(HxlogTest, OpenFollowsOnlyTrustedLinks) {
  const uid_t user = sandbox::CreateUser("zibloglink");
  const std::string target = sandbox::ScratchDir() + "/target.log";
  struct Case {
    const char* name;
    std::string dir;
    mode_t dir_mode;
    uid_t link_owner;
    std::string why;  // empty: followed
  };
  // The last link belongs to root, so only its directory can be the reason for refusing it; the
  // sticky bit in 01777 does not excuse the write permission for others.
  const Case cases[] = {
      {"root's link in root's directory", "/var/log/zib-a", 0755, 0, ""},
      {"link owned by another user", "/var/log/zib-b", 0755, user, "owned by uid " + std::to_string(user)},
      {"link in a world-writable directory", "/var/log/zib-c", 01777, 0, "directory writable by group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so the line appended through the followed link does not show up
    // in the next one.
    sandbox::WriteFile(target, "kept\n", 0600);
    const std::string link = c.dir + "/zib.log";
    ASSERT_EQ(mkdir(c.dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(c.dir.c_str(), c.dir_mode), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // lchown changes the owner of the link itself; chown would follow it and change the target.
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    core::FixedClock clock(March5());
    auto logger = hxlog::New(link);
    if (c.why.empty()) {
      ASSERT_TRUE(logger.has_value()) << logger.error().text();
      (*logger)->Log(0, "line");
      (*logger)->Close();
      EXPECT_EQ(sandbox::ReadFile(target), "kept\n2024/03/05 14:02:09 line\n");
    } else {
      ASSERT_FALSE(logger.has_value());
      EXPECT_EQ(logger.error().text(), "open " + link + ": untrusted symbolic link " + link + ": " + c.why);
      EXPECT_EQ(sandbox::ReadFile(target), "kept\n");
    }
  }
}

TEST_F(HxlogTest, CloseDropsLaterLines) {
  core::FixedClock clock(March5());
  auto logger = hxlog::New(path_);
  ASSERT_TRUE(logger.has_value());
  (*logger)->Log(0, "kept");
  (*logger)->Close();
  (*logger)->Log(0, "dropped");
  (*logger)->Close();
  EXPECT_EQ(sandbox::ReadFile(path_), "2024/03/05 14:02:09 kept\n");
}

// The logger works behind the context's interface.
TEST_F(HxlogTest, BehindTheContext) {
  core::FixedClock clock(March5());
  auto logger = hxlog::New(path_);
  ASSERT_TRUE(logger.has_value());
  // The context gets the logger through the interface, while the test keeps a reference to close
  // it with.
  std::shared_ptr<protocol::Logger> shared = std::move(*logger);
  auto ctx = protocol::NewInteractionInternal(false, shared, nullptr);
  ctx->Log(1, "not yet");
  // Raising the level through the context reaches the logger, which starts at 0 and would
  // otherwise drop this level 1 line too.
  ctx->LogLevel(1);
  ctx->Log(1, "now");
  shared->Close();
  EXPECT_EQ(sandbox::ReadFile(path_), "2024/03/05 14:02:09 now\n");
}

TEST(LegacyLogger, HandsOnUnderItsLevel) {
  std::vector<std::pair<int, std::string>> got;
  auto logger = hxlog::NewLegacy([&got](int level, std::string_view text) {
    got.emplace_back(level, text);
  });
  EXPECT_EQ(logger->Level(), 0);
  logger->Log(0, "a");
  logger->Log(1, "dropped");
  logger->SetLevel(7);
  EXPECT_EQ(logger->Level(), 5);
  logger->Log(3, "b");
  logger->Close();
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{0, "a"}, {3, "b"}}));

  // Without a function nothing happens.
  hxlog::NewLegacy(nullptr)->Log(0, "nowhere");
}

TEST(LegacyLoggerAudit, JoinsTheTexts) {
  std::vector<std::pair<int, std::string>> got;
  auto audit = hxlog::NewLegacyAudit([&got](int level, std::string_view text) {
    got.emplace_back(level, text);
  });
  // The texts are joined with single blanks and passed on at level 0. The empty third one still
  // gets its separators, hence two blanks before "target".
  audit->Log("user", "action", "", "target", "result");
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{0, "user action  target result"}}));
  hxlog::NewLegacyAudit(nullptr)->Log("a", "b", "c", "d", "e");
}

}  // namespace
