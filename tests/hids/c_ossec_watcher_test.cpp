#include "hids/c_ossec_watcher.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hids/c_ossec_setup.h"
#include "support/sandbox.h"
#include "support/stand_in.h"

namespace c_ossec_watcher {
namespace {

using namespace std::chrono_literals;

// The text is "line,byte". A fault in either number resets both: "15,987\n" fails on the byte part
// because of the line feed, and the valid 15 is dropped too. Further fields are ignored, so
// "1,2,3" gives 1 and 2. The last case is 2 to the power of 64, one more than an unsigned 64-bit
// number can hold.
TEST(Offsets, Texts) {
  struct Case {
    std::string text;
    StartOffsets want;
    std::string message;
  } cases[] = {
      {"10,200", {10, 200}, ""},
      {"15,987", {15, 987}, ""},
      {"15,987\n", {0, 0}, "c_ossec_watcher:OssecLogWatcherInit:error:byteoff - parsing \"987\n\": invalid syntax"},
      {"10", {0, 0}, "c_ossec_watcher:OssecLogWatcherInit:error - offset error, defaulting to 0"},
      {"", {0, 0}, "c_ossec_watcher:OssecLogWatcherInit:error - offset error, defaulting to 0"},
      {"abc,200", {0, 0}, "c_ossec_watcher:OssecLogWatcherInit:error:lineoff - parsing \"abc\": invalid syntax"},
      {" 1,2", {0, 0}, "c_ossec_watcher:OssecLogWatcherInit:error:lineoff - parsing \" 1\": invalid syntax"},
      {"1,2,3", {1, 2}, ""},
      {"18446744073709551616,1", {0, 0},
       "c_ossec_watcher:OssecLogWatcherInit:error:lineoff - parsing \"18446744073709551616\": value out of range"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that an empty expected message really means nothing was logged
    // for this case.
    std::string logged;
    const StartOffsets got = ParseOffsets(c.text, [&](const std::string& m) { logged = m; });
    EXPECT_EQ(got.Line, c.want.Line) << c.text;
    EXPECT_EQ(got.Byte, c.want.Byte) << c.text;
    EXPECT_EQ(logged, c.message) << c.text;
  }
}

// A line is queued only if it has the date, the daemon and a signal part in the accepted form; the
// four-digit 6206 is turned down without a message. A line that matches but whose date is
// impossible, such as 29 February 2023, is refused with a logged error, while the same day in leap
// year 2024 passes. The message keeps the blank that follows the daemon's colon.
TEST(ParseLine, SignalLines) {
  struct Case {
    std::string line;
    bool queued;
    std::string daemon, code, text, message, logged;
  } cases[] = {
      {"2024/03/01 12:00:01 ossec-analysisd: INFO: got SIGNAL [(15)-(Terminated)]. Exiting.", true,
       "ossec-analysisd", "15", "Terminated", " INFO: got SIGNAL [(15)-(Terminated)]. Exiting.", ""},
      {"2024/03/01 12:00:01 ossec-analysisd: INFO: got SIGNAL [(6206)-(Terminated)].", false, "", "", "", "", ""},
      {"2024/03/01 12:00:01 ossec-remoted: ERROR: (6609) SIGNAL [(2)-(Interrupt)]", false, "", "", "", "", ""},
      {"2024/03/01 12:00:01 ossec-remoted: INFO: started.", false, "", "", "", "", ""},
      {"garbage SIGNAL [(15)-(Terminated)]", false, "", "", "", "", ""},
      // Text before the date stays in front of every part: the date then does not parse.
      {"x 2024/03/01 12:00:01 ossec-syscheckd: SIGNAL [(15)-(Terminated)]", false, "", "", "", "",
       "c_ossec_watcher:OssecLogWatchParse:error - parsing time \"x 2024/03/01 12:00:01\": cannot parse as "
       "\"2006/01/02 15:04:05\""},
      {"2023/02/29 12:00:01 ossec-syscheckd: SIGNAL [(15)-(Terminated)]", false, "", "", "", "",
       "c_ossec_watcher:OssecLogWatchParse:error - parsing time \"2023/02/29 12:00:01\": day out of range"},
      {"2024/02/29 23:59:59 wazuh-db: SIGNAL [(1)-(Hangup)]", true, "wazuh-db", "1", "Hangup",
       " SIGNAL [(1)-(Hangup)]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TOssecLogQueue entry;
    std::string logged;
    EXPECT_EQ(ParseLine(c.line, entry, [&](const std::string& m) { logged = m; }), c.queued);
    EXPECT_EQ(logged, c.logged);
    // For a refused line the contents of the entry are not specified here, so they are not
    // compared.
    if (!c.queued) continue;
    EXPECT_EQ(entry.Daemon, c.daemon);
    EXPECT_EQ(entry.SignalCode, c.code);
    EXPECT_EQ(entry.SignalMessage, c.text);
    EXPECT_EQ(entry.Message, c.message);
  }
  TOssecLogQueue entry;
  ASSERT_TRUE(ParseLine("2024/03/01 12:00:01 ossec-analysisd: SIGNAL [(15)-(Terminated)]", entry, {}));
  // The count is 2024-03-01 12:00:01 in UTC: 1709251200 for midnight plus 43201 seconds. The log's
  // time is thus read as UTC whatever the machine's zone, and the time point counts whole seconds.
  EXPECT_EQ(entry.DateTime.time_since_epoch().count(), 1709294401);
}

// Agent "0" is left out, but "000" is not. Blanks around a line and repeated bars are tolerated,
// so "  3||web2|||grp  " gives "web2|grp". An agent without a group goes to the callback instead
// of the map. The blank in "grp extra" shows up in both halves of the result, "web3 extra|grp
// extra", which this expectation holds fixed.
TEST(ClientKeysMap, Extraction) {
  std::vector<std::string> unassigned;
  const auto lines = c_ossec::ClientKeysMapLines(
      {"0|manager|default", "1|web1|default", "2|db1|", "000|old|g1", "  3||web2|||grp  ", "4|bad name|g",
       "5|web3|grp extra", "x|y|z"},
      [&](const std::string& name) { unassigned.push_back(name); });
  EXPECT_EQ(lines, (std::vector<std::string>{"web1|default", "old|g1", "web2|grp", "web3 extra|grp extra"}));
  EXPECT_EQ(unassigned, (std::vector<std::string>{"db1"}));
}

class Map : public sandbox::Test {};

TEST_F(Map, FromTheDatabaseClient) {
  sandbox::RecordingStandIn wdb("/var/quv/bin/wdbclient",
                                {.stdout_text = "0|manager|default\n1|web1|default\n2|db1|\n"});
  std::filesystem::create_directories("/var/quv/etc");
  std::vector<std::string> debug;
  // Collects level and text together, so the level 2 of the message about the unassigned agent is
  // checked along with its wording.
  c_ossec::InitZIB({}, [&](int level, std::string_view m) { debug.push_back(std::to_string(level) + ":" + std::string(m)); });
  auto mapped = c_ossec::InitClientKeysMapFile();
  ASSERT_TRUE(mapped.has_value()) << mapped.error().text();
  EXPECT_EQ(sandbox::ReadFile(c_ossec::kAgentGroupMap), "web1|default");
  struct stat st {};
  ASSERT_EQ(::stat(c_ossec::kAgentGroupMap, &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions and the
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(debug, (std::vector<std::string>{"2:c_ossec:InitClientKeysMapFile:info - db1 is not assigned to a group."}));
  ASSERT_EQ(wdb.Calls().size(), 1u);
  EXPECT_EQ(wdb.Calls()[0].argv, (std::vector<std::string>{"/var/quv/bin/wdbclient", "agent-id-name-group"}));

  // Failures keep the old map.
  wdb.Answer({.stderr_text = "socket gone", .exit = 2});
  auto failed = c_ossec::InitClientKeysMapFile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "c_ossec:InitClientKeysMapFile:error: - socket gone");
  wdb.Answer({.exit = 1});
  EXPECT_EQ(c_ossec::InitClientKeysMapFile().error().text(), "c_ossec:InitClientKeysMapFile:error: - <nil>");
  wdb.CannotStart();
  failed = c_ossec::InitClientKeysMapFile();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().text().starts_with("c_ossec:InitClientKeysMapFile:error: - exec: ")) << failed.error().text();
  EXPECT_EQ(sandbox::ReadFile(c_ossec::kAgentGroupMap), "web1|default");
}

// The watcher in process with a short pause between polls.
class Watcher : public sandbox::Test {
 protected:
  // The options are shared by the whole process, so each test points them at its own scratch
  // directory before the watcher is started.
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetForTests();
    dir = sandbox::ScratchDir();
    WatchOptions().LogPath = dir + "/ossec.log";
    WatchOptions().OffsetsPath = dir + "/offsets";
    WatchOptions().PollSeconds = 1;
    // Ignores the requested duration. The poll interval is given in whole seconds, and waiting for
    // real would make each test several seconds long.
    WatchOptions().Sleep = [](std::chrono::seconds) { std::this_thread::sleep_for(20ms); };
  }
  // Puts the default options back after the reset, so the next test does not inherit the scratch
  // paths or the shortened sleep.
  void TearDown() override {
    ResetForTests();
    WatchOptions() = Options{};
  }
  // Creates the file if it is missing, which the rotation and error tests rely on. The stream
  // closes on return, so the text is flushed to the file before the test goes on.
  void Append(const std::string& text) {
    std::ofstream out(WatchOptions().LogPath, std::ios::app);
    out << text;
  }
  // Returns a copy made under the lock, because the watcher's thread may add messages while the
  // test examines them.
  std::vector<std::string> Logged() {
    std::lock_guard lock(mu);
    return logged;
  }
  LogFunc Log() {
    // Holds a pointer to the fixture, so the callback must not be called once the fixture is gone.
    // The level is discarded.
    return [this](int, std::string_view m) {
      std::lock_guard lock(mu);
      logged.emplace_back(m);
    };
  }
  // Generous: a busy machine (the whole suite in parallel) can hold the watcher's thread back for
  // seconds; a passing wait ends as soon as its condition holds.
  static bool WaitFor(const std::function<bool()>& done) {
    // Gives up after at least 30 seconds: 3000 rounds of 10 ms each. The condition is tested once
    // more after the last pause.
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  std::string dir;
  std::mutex mu;
  std::vector<std::string> logged;
};

constexpr const char* kSignal15 = "2024/03/01 12:00:01 ossec-analysisd: INFO: SIGNAL [(15)-(Terminated)].\n";

TEST_F(Watcher, StartsAtTheSavedOffsetsAndQueuesEachLineOnce) {
  const std::string first = "2024/03/01 12:00:00 ossec-analysisd: SIGNAL [(1)-(Hangup)]\n";
  Append(first + kSignal15);
  // Marks the first line as already read: one line, and its length in bytes. The queue must
  // therefore start with code 15 and not with the earlier code 1.
  sandbox::WriteFile(WatchOptions().OffsetsPath, "1," + std::to_string(first.size()));
  ASSERT_TRUE(OssecLogWatcherInit(Log(), true).has_value());
  ASSERT_TRUE(WaitFor([] { return Queue().size() == 1; }));
  EXPECT_EQ(Queue()[0].SignalCode, "15");
  // A line written in two parts is queued once, when complete.
  Append("2024/03/01 12:00:02 ossec-remoted: SIGNAL [(2)-");
  // Several polls pass with half a line at the end of the file, so the watcher has surely had the
  // chance to pick it up too early.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(Queue().size(), 1u);
  Append("(Interrupt)]\n");
  ASSERT_TRUE(WaitFor([] { return Queue().size() == 2; }));
  // Waiting for size 2 would also succeed just before a duplicate arrived, so the size is checked
  // again after further polls.
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(Queue().size(), 2u);
  EXPECT_EQ(Queue()[1].SignalMessage, "Interrupt");
  EXPECT_EQ(Logged().at(0), "c_ossec_watcher::OssecLogWatcherInit - Initializing from file");
}

TEST_F(Watcher, RotationRestartsOnceFromTheNewFilesStart) {
  Append(kSignal15);
  ASSERT_TRUE(OssecLogWatcherInit(Log(), true).has_value());
  ASSERT_TRUE(WaitFor([] { return Queue().size() == 1; }));
  // Taken before the rename. The new log gets exactly the same line, so its length equals this
  // size, and the saved offsets must read one line and this many bytes. Counting on from the old
  // file would give two lines.
  const auto size = std::filesystem::file_size(WatchOptions().LogPath);
  std::filesystem::rename(WatchOptions().LogPath, dir + "/ossec.log.1");
  Append(kSignal15);
  ASSERT_TRUE(WaitFor([] { return Queue().size() == 2; })) << ::testing::PrintToString(Logged());
  // About ten polls, enough for a repeated restart or a second reading of the line to show up in
  // the checks that follow.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Queue().size(), 2u);
  EXPECT_EQ(sandbox::ReadFile(WatchOptions().OffsetsPath), "1," + std::to_string(size));
  const auto logged = Logged();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "c_ossec_watcher:OssecLogWatcherRotate - Restarting logwatch"), 1);
  EXPECT_TRUE(Watch().IsRunning());
}

TEST_F(Watcher, ErrorRestartKeepsFollowing) {
  Append(kSignal15);
  ASSERT_TRUE(OssecLogWatcherInit(Log(), true).has_value());
  ASSERT_TRUE(WaitFor([] { return Queue().size() == 1; }));
  // Removing the log makes the poll fail. The wait below looks for at least one restart message,
  // as the failure may recur while the file is missing.
  std::filesystem::remove(WatchOptions().LogPath);
  ASSERT_TRUE(WaitFor([this] {
    const auto l = Logged();
    return std::count(l.begin(), l.end(), "c_ossec_watcher:OssecLogWatcherError - Restarting logwatch") >= 1;
  })) << ::testing::PrintToString(Logged());
  // The log comes back: the watcher, restarted with the position it had, reads on.
  Append(kSignal15);
  // The restarted watcher keeps its old position, which is one line's length. The first appended
  // line only brings the new file up to that point; the second goes past it and gives the watcher
  // something to read.
  Append(kSignal15);
  ASSERT_TRUE(WaitFor([] { return Queue().size() >= 2; })) << ::testing::PrintToString(Logged());
}

}  // namespace
}  // namespace c_ossec_watcher
