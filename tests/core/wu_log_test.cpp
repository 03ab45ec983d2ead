/*
 * Checks the exact bytes a TWULog appends to its file, that it writes nothing unless it has both a
 * path and an open handle, and that lines from several threads stay whole. The tests attach a
 * scratch file by hand, let the log go out of scope and then read the file back. The fixture fixes
 * the time zone, and the tests that compare lines fix the clock, so time stamps can be compared as
 * text.
 */
#include "core/wu_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/lines.h"
#include "support/sandbox.h"

namespace {

class WuLogTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    // A POSIX rule string spells out the zone by itself. Summer time starts on the last Sunday of
    // March, so on 5 March CET is UTC+1 and the clock's 13:02:09 UTC is stamped 14:02:09.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    path_ = sandbox::ScratchDir() + "/wu.log";
  }

  // Gives the writer a file, as no program does.
  void Attach(wu_log::TWULog& log) {
    log.FilePath = path_;
    log.FileHandle = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(log.FileHandle, 0);
  }

  std::string path_;
};

TEST_F(WuLogTest, LineForm) {
  core::FixedClock clock(core::FromCivil({2024, 3, 5, 13, 2, 9, 500, 0}, core::Zone::UTC()));
  {
    wu_log::TWULog log("c_clamav");
    Attach(log);
    log.Write(0, "Restarting clamd");
    log.Log(3, "ends in a line feed\n");  // still gets its own
    // An empty message still makes a line, which ends in the blank after the level.
    log.Write(0, "");
  }
  EXPECT_EQ(sandbox::ReadFile(path_),
            "[2024-03-05 14:02:09]  c_clamav 0 Restarting clamd\n"
            "[2024-03-05 14:02:09]  c_clamav 3 ends in a line feed\n\n"
            "[2024-03-05 14:02:09]  c_clamav 0 \n");
}

TEST_F(WuLogTest, WithoutFileNothingIsWritten) {
  wu_log::TWULog none("c_ossec");
  none.Write(0, "dropped");
  none.Log(0, "dropped");

  // A path alone, or an open file without a path, is not enough.
  wu_log::TWULog path_only("c_ossec");
  path_only.FilePath = path_;
  path_only.Write(0, "dropped");
  {
    wu_log::TWULog handle_only("c_ossec");
    Attach(handle_only);
    handle_only.FilePath.clear();
    handle_only.Write(0, "dropped");
  }
  // Attach has created the file through O_CREAT, so this reads an existing file that stayed empty.
  EXPECT_EQ(sandbox::ReadFile(path_), "");
}

// The lock keeps lines whole when several threads log at once.
TEST_F(WuLogTest, ConcurrentLinesStayWhole) {
  core::FixedClock clock(core::FromCivil({2024, 3, 5, 13, 2, 9, 0, 0}, core::Zone::UTC()));
  constexpr int kThreads = 8, kLines = 200;
  const std::string message(3000, 'm');
  {
    wu_log::TWULog log("pkg");
    Attach(log);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, &message] {
        for (int i = 0; i < kLines; ++i) log.Write(0, message);
      });
    for (auto& t : threads) t.join();
  }
  core::LinesRead read = core::ReadFileLines(path_);
  ASSERT_TRUE(read.status.has_value());
  ASSERT_EQ(read.lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : read.lines) ASSERT_EQ(line, "[2024-03-05 14:02:09]  pkg 0 " + message);
}

}  // namespace
