// The log-file follower against real files, with a sleeper the test steps: each poll's pause
// blocks until the test lets it go, so every pass is observed exactly.
#include "core/wu_logwatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using wu_logwatch::TLogWatch;
using wu_logwatch::TLogWatchLine;

// Keeps an own copy of an offered line, so it can be compared after the callback has returned. The
// length is held apart from the text to check ByteLength by itself: for "a\r\n" it is 1, without
// the line end.
struct Seen {
  std::uint64_t line = 0;
  std::uint64_t byte = 0;
  std::uint32_t length = 0;
  std::string data;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the fields when a
// comparison fails.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.line << "," << s.byte << "," << s.length << ",\"" << s.data << "\"}";
}

// Each pause blocks until the test has allowed it; the test waits for the task to reach pause n.
class Stepper {
 public:
  // The asked-for duration is ignored; the counters alone decide. After one Release allowed_ is 1,
  // so pause 1 ends and pause 2 blocks, as 1 >= 2 is false. Because releases are counted, one
  // given before the task reaches its pause is not lost. The returned function holds this, so the
  // Stepper must outlive the task that sleeps on it.
  wu_logwatch::Sleeper Sleeper() {
    return [this](std::chrono::seconds) {
      std::unique_lock lock(mutex_);
      ++pauses_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_ || allowed_ >= pauses_; });
    };
  }
  // Waits until the task has finished n passes and sits in its n-th pause.
  void WaitPauses(int n) {
    // A fatal failure leaves just this helper, and the calling test goes on. The 20 seconds bound
    // the wait when the task has ended and will not pause again.
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(20), [&] { return pauses_ >= n; }))
        << "the task did not reach pause " << n;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++allowed_;
    cv_.notify_all();
  }
  // Lets the current pause and later ones through, so that the task can be joined whatever pause
  // it sits in.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  int pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int pauses_ = 0;
  int allowed_ = 0;
  bool open_ = false;
};

// Follows one file with one TLogWatch whose callbacks write down what they are given. The
// callbacks run beside the test's own thread, so the test reads the shared lists under mutex_ and,
// while the task runs, looks at the record's offsets and counts when the task is held in a pause.
class LogWatchTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    path_ = sandbox::ScratchDir() + "/followed.log";
  }
  void TearDown() override {
    // The order matters: Stop does not wake a task that waits in the Stepper, so Join would hang
    // if the pauses were not opened first. Fresh calls this too, also for a watch that was not
    // started.
    stepper_->Open();
    watch_->Stop();
    watch_->Join();
  }
  // A new record and sleeper, nothing recorded.
  void Fresh() {
    // The old task has to be gone before its watch, its stepper and the lists are replaced, since
    // its sleeper and callbacks point at them. answer_ is left as it was.
    TearDown();
    watch_ = std::make_unique<TLogWatch>();
    stepper_ = std::make_unique<Stepper>();
    std::lock_guard lock(mutex_);
    offered_.clear();
    seen_.clear();
    log_.clear();
    debug_.clear();
    pings_.clear();
    rotates_ = errors_ = writes_ = 0;
  }

  // Init with recording callbacks; `answer` decides each line (default: accept).
  void InitWatch(std::uint64_t byte_offset = 0) {
    // Sleep is a field of the record and no argument of Init, so each new watch needs it set here,
    // before Start.
    watch_->Sleep = stepper_->Sleeper();
    auto s = watch_->Init(
        path_, 1, 0, 0, byte_offset,
        [this](std::span<const TLogWatchLine> lines) {
          for (const auto& l : lines) {
            Seen seen{l.LineOffset, l.ByteOffset, l.ByteLength, std::string(l.Data)};
            {
              std::lock_guard lock(mutex_);
              // offered_ takes a line before the answer is known and seen_ after it was accepted,
              // so a line refused twice and then accepted stands three times in the first and once
              // in the second.
              offered_.push_back(seen);
            }
            if (answer_ && !answer_(l)) return false;  // outside the lock: it may block
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
          }
          return true;
        },
        [this](int level, std::string_view text) {
          std::lock_guard lock(mutex_);
          log_.push_back(std::to_string(level) + " " + std::string(text));
        },
        [this](std::string_view text) {
          std::lock_guard lock(mutex_);
          debug_.emplace_back(text);
        },
        [this] { ++rotates_; }, [this] { ++errors_; }, [this] { ++writes_; },
        [this](std::string_view text) {
          std::lock_guard lock(mutex_);
          pings_.emplace_back(text);
        });
    ASSERT_TRUE(s) << s.error().text();
  }
  void Append(std::string_view text) {
    // A missing file counts as empty, so Append("") creates one. The text is written anew as a
    // whole, so tests call this before Start or while the task sits in a pause, when no pass runs
    // beside it.
    std::string now = ::access(path_.c_str(), F_OK) == 0 ? sandbox::ReadFile(path_) : "";
    sandbox::WriteFile(path_, now + std::string(text));
  }
  std::vector<Seen> SeenLines() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<std::string> Logged() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::vector<std::string> Debugged() {
    std::lock_guard lock(mutex_);
    return debug_;
  }
  void WaitNotRunning() {
    // Polls for at most 2000 times 10 ms, 20 seconds in all, then fails.
    for (int i = 0; i < 2000 && watch_->IsRunning(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(watch_->IsRunning());
  }

  std::string path_;
  std::unique_ptr<Stepper> stepper_ = std::make_unique<Stepper>();
  // Guards the vectors below. answer_ is outside it: tests set it before Start and leave it alone
  // afterwards.
  std::mutex mutex_;
  std::function<bool(const TLogWatchLine&)> answer_;
  std::vector<Seen> offered_, seen_;
  std::vector<std::string> log_, debug_, pings_;
  std::atomic<int> rotates_{0}, errors_{0}, writes_{0};
  // Declared last, so it is destroyed first, while the members its callbacks and sleeper use still
  // exist.
  std::unique_ptr<TLogWatch> watch_ = std::make_unique<TLogWatch>();
};

TEST_F(LogWatchTest, InitOfMissingFileFailsAndLeavesTheRecord) {
  Append("a\n");
  InitWatch();
  // The arguments differ from those of the first Init, so a record changed before the file check
  // would show a 5 or a 9 below. The second call must not log either: the one "initialized" comes
  // from InitWatch.
  auto s = watch_->Init("/no/such.log", 5, 0, 9, 9, {}, {}, {}, {}, {}, {}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "wu_logwatch:/no/such.log: file does not exist");
  EXPECT_EQ(watch_->FilePath, path_);
  EXPECT_EQ(watch_->PollInterval, 1);
  EXPECT_EQ(watch_->LineOffset, 0u);
  EXPECT_THAT(Logged(), ElementsAre("0 wu_logwatch:" + path_ + ": initialized"));
}

TEST_F(LogWatchTest, HandsOverLinesWithOffsetsAndFollowsGrowth) {
  Append("first\nsecond line\nthird\n");
  InitWatch();
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  // Offsets count the line feeds, lengths do not: "first\n" takes 6 bytes, so the next line starts
  // at 6, and its 12 bytes put "third" at 18.
  EXPECT_THAT(SeenLines(), ElementsAre(Seen{0, 0, 5, "first"}, Seen{1, 6, 11, "second line"},
                                       Seen{2, 18, 5, "third"}));
  Append("fourth\n");
  stepper_->Release();
  stepper_->WaitPauses(2);
  EXPECT_EQ(SeenLines().back(), (Seen{3, 24, 6, "fourth"}));
  // The second pass began at 24 and read the 7 bytes of "fourth\n", so the offset and the
  // remembered size meet at 31.
  EXPECT_EQ(watch_->ByteOffset, 31u);
  EXPECT_EQ(watch_->SizeLast, 31);
  EXPECT_EQ(rotates_, 0);
  EXPECT_THAT(Logged(), ElementsAre("0 wu_logwatch:" + path_ + ": initialized",
                                    "0 wu_logwatch:" + path_ + ": started"));
  std::lock_guard lock(mutex_);
  // One ping for each of the two passes.
  EXPECT_THAT(pings_, ElementsAre("logwatch:" + path_, "logwatch:" + path_));
}

TEST_F(LogWatchTest, EmptyFileGivesAPassOfNoLines) {
  Append("");
  InitWatch();
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  EXPECT_TRUE(SeenLines().empty());
  auto debug = Debugged();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_THAT(debug[0], HasSubstr("wu_logwatch:" + path_ + ": 0 lines in "));
  // The write callback comes at the end of the pass even when there was no line.
  EXPECT_EQ(writes_, 1);
}

// Line ends: LF, CRLF, a lone CR inside, and an unterminated last line, handed over or held back.
TEST_F(LogWatchTest, LineEndsAndUnterminatedLastLine) {
  struct Case {
    bool hold;
    std::vector<Seen> want;
    std::uint64_t byte_offset;
  };
  // Line starts are 0, 3, 7 and 9, and the text is 13 bytes long. The CR at 4 is data because no
  // LF follows it; the one at 7 belongs to the line end, which leaves an empty line. Holding back
  // "last" keeps the offset at 9, where that line begins.
  const std::string text = "a\r\nb\rc\n\r\nlast";
  for (const Case& c :
       {Case{false, {{0, 0, 1, "a"}, {1, 3, 3, "b\rc"}, {2, 7, 0, ""}, {3, 9, 4, "last"}}, 13},
        Case{true, {{0, 0, 1, "a"}, {1, 3, 3, "b\rc"}, {2, 7, 0, ""}}, 9}}) {
    SCOPED_TRACE(c.hold);
    // Must come before the unlink: a follower still running from the round before would otherwise
    // see its file vanish.
    Fresh();
    ::unlink(path_.c_str());
    Append(text);
    watch_->HoldUnterminated = c.hold;
    InitWatch();
    ASSERT_TRUE(watch_->Start());
    stepper_->WaitPauses(1);
    EXPECT_EQ(SeenLines(), c.want);
    EXPECT_EQ(watch_->ByteOffset, c.byte_offset);
    if (c.hold) {
      // Completed, the held line arrives whole.
      Append("\n");
      stepper_->Release();
      stepper_->WaitPauses(2);
      EXPECT_EQ(SeenLines().back(), (Seen{3, 9, 4, "last"}));
      EXPECT_EQ(watch_->ByteOffset, 14u);
    }
  }
}

TEST_F(LogWatchTest, RefusedLineIsOfferedAgainUntilAccepted) {
  Append("one\ntwo\nthree\n");
  int refusals = 2;
  // Other lines pass without touching the counter. For "two" it is compared as 2, 1 and 0, so the
  // first two offers are refused and the third is accepted.
  answer_ = [&](const TLogWatchLine& l) { return l.Data != "two" || refusals-- <= 0; };
  InitWatch();
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  EXPECT_THAT(SeenLines(), ElementsAre(Seen{0, 0, 3, "one"}));
  // "one\n" takes 4 bytes, so both offsets stand at the start of the refused line. The next pass
  // begins there, and "one" is not handed over again.
  EXPECT_EQ(watch_->ByteOffsetBad, 4u);
  EXPECT_EQ(watch_->ByteOffset, 4u);
  stepper_->Release();
  stepper_->WaitPauses(2);
  EXPECT_EQ(SeenLines().size(), 1u);
  stepper_->Release();
  stepper_->WaitPauses(3);
  EXPECT_THAT(SeenLines(),
              ElementsAre(Seen{0, 0, 3, "one"}, Seen{1, 4, 3, "two"}, Seen{2, 8, 5, "three"}));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(std::count(debug_.begin(), debug_.end(), "wu_logwatch:" + path_ + ":not ok, break"), 2);
}

TEST_F(LogWatchTest, ReplacedOrTruncatedFileRotatesOnce) {
  for (bool replace : {true, false}) {
    SCOPED_TRACE(replace);
    Fresh();
    ::unlink(path_.c_str());
    Append("0123456789\n");
    InitWatch();
    ASSERT_TRUE(watch_->Start());
    stepper_->WaitPauses(1);
    Append("grows\n");  // only growth: no rotation
    stepper_->Release();
    stepper_->WaitPauses(2);
    if (replace) {
      std::string other = path_ + ".new";
      sandbox::WriteFile(other, "x\n");
      ASSERT_EQ(::rename(other.c_str(), path_.c_str()), 0);
    } else {
      // The file keeps its identity but shrinks to 3 bytes, below the 17 already read (11 and 6).
      ASSERT_EQ(::truncate(path_.c_str(), 3), 0);
    }
    stepper_->Release();
    WaitNotRunning();
    // The task may stop counting as running before the callback has been counted, so the counter
    // gets its own wait of up to 5 seconds.
    for (int i = 0; i < 500 && rotates_ == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rotates_, 1);
    EXPECT_TRUE(watch_->IsRotating);
    EXPECT_TRUE(watch_->IsOK());  // the rotate callback is expected to restart
    EXPECT_EQ(Logged().back(), "0 wu_logwatch:" + path_ + ": rotating");
  }
}

TEST_F(LogWatchTest, ByteOffsetBeyondTheEndWaitsForGrowth) {
  Append("abc\n");
  InitWatch(10);
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  EXPECT_TRUE(SeenLines().empty());
  Append("0123456789\n");  // 15 bytes: the line from 10 on is "6789"
  stepper_->Release();
  stepper_->WaitPauses(2);
  // The 4 bytes of "abc\n" put the "0" at offset 4 and so the "6" at 10. The line number is 0
  // because counting starts from the value given to Init, not from the line's real place in the
  // file.
  EXPECT_THAT(SeenLines(), ElementsAre(Seen{0, 10, 4, "6789"}));
}

TEST_F(LogWatchTest, OverlongLineEndsTheFollowerOrIsSkipped) {
  const std::string longest(wu_logwatch::kLineMax, 'x');
  const std::string overlong(wu_logwatch::kLineMax + 1, 'y');
  // The limit holds for the content alone: a line of exactly kLineMax bytes passes although a CR
  // and an LF follow. The overlong line comes twice, once ended and once as the unterminated tail.
  const std::string text = "a\n" + longest + "\r\n" + overlong + "\nb\n" + overlong;
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    Fresh();
    ::unlink(path_.c_str());
    Append(text);
    watch_->SkipOverlong = skip;
    InitWatch();
    ASSERT_TRUE(watch_->Start());
    auto seen = [&] {
      std::vector<std::pair<std::uint64_t, std::size_t>> out;
      for (const auto& s : SeenLines()) out.emplace_back(s.byte, s.data.size());
      return out;
    };
    if (!skip) {
      WaitNotRunning();
      EXPECT_THAT(seen(), ElementsAre(std::pair<std::uint64_t, std::size_t>{0, 1},
                                      std::pair<std::uint64_t, std::size_t>{2, longest.size()}));
      EXPECT_EQ(errors_, 1);
      EXPECT_FALSE(watch_->IsOK());
      EXPECT_EQ(Logged().back(), "0 wu_logwatch:" + path_ + ":error: line too long");
      // The follower stops at the start of the overlong line: 2 bytes for "a\n", then the longest
      // line with its two-byte end.
      EXPECT_EQ(watch_->ByteOffset, 2 + longest.size() + 2);
    } else {
      stepper_->WaitPauses(1);
      std::uint64_t b_at = 2 + longest.size() + 2 + overlong.size() + 1;
      EXPECT_THAT(seen(), ElementsAre(std::pair<std::uint64_t, std::size_t>{0, 1},
                                      std::pair<std::uint64_t, std::size_t>{2, longest.size()},
                                      std::pair<std::uint64_t, std::size_t>{b_at, 1}));
      // Both overlong lines are skipped, the unterminated one too, so the offset reaches the end
      // of the text. LineOffset counts just the three lines handed over.
      EXPECT_EQ(watch_->SkippedLines, 2u);
      EXPECT_EQ(watch_->ByteOffset, text.size());
      EXPECT_EQ(watch_->LineOffset, 3u);
      EXPECT_EQ(errors_, 0);
    }
  }
}

TEST_F(LogWatchTest, StopDuringAPassFinishesThePassAndThePause) {
  Append("one\ntwo\n");
  std::mutex gate;
  std::condition_variable cv;
  bool entered = false, go = false;
  // Holds the task inside the parse callback on the first line until go is set, so that Stop is
  // sure to arrive in the middle of a pass.
  answer_ = [&](const TLogWatchLine&) {
    std::unique_lock lock(gate);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    return true;
  };
  InitWatch();
  ASSERT_TRUE(watch_->Start());
  {
    std::unique_lock lock(gate);
    cv.wait(lock, [&] { return entered; });
  }
  watch_->Stop();
  EXPECT_FALSE(watch_->IsOK());
  EXPECT_TRUE(watch_->IsRunning());
  {
    std::lock_guard lock(gate);
    go = true;
  }
  cv.notify_all();
  stepper_->WaitPauses(1);
  // Stop clears IsOK at once but does not break the pass: the second line is still handed over and
  // the pause still entered. Only when the pause ends does the task leave its loop, without a
  // second pass.
  EXPECT_EQ(SeenLines().size(), 2u);
  EXPECT_TRUE(watch_->IsRunning());
  stepper_->Release();
  WaitNotRunning();
  EXPECT_EQ(watch_->Passes, 1u);
  EXPECT_EQ(Debugged().back(), "wu_logwatch:" + path_ + ": out of loop");
}

TEST_F(LogWatchTest, WriteCallbackEvery5000LinesAndAtTheEnd) {
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "l\n";
  Append(text);
  InitWatch();
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  // Once after 5000 lines, once after 10000, and once at the end for the remaining 2000.
  EXPECT_EQ(writes_, 3);
  EXPECT_EQ(watch_->LineOffset, 12000u);
}

TEST_F(LogWatchTest, RemovedFileEndsThroughTheErrorCallbackWhichMayRestart) {
  Append("a\n");
  InitWatch();
  int restarts = 0;
  watch_->CallbackError = [&] {
    ++errors_;
    // Only the first error restarts, so a further one cannot loop through this callback.
    if (restarts++ > 0) return;
    // The installer's way: restart from inside the callback, on a fresh file.
    sandbox::WriteFile(path_, "fresh\n");
    watch_->Stop();
    ASSERT_TRUE(watch_->Init(path_, 1, 0, 0, 0, watch_->CallbackParse, watch_->CallbackLog,
                             watch_->CallbackDebug, {}, watch_->CallbackError, {}, {}));
    ASSERT_TRUE(watch_->Start());
  };
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  stepper_->Release();
  // The stepper's count runs on across the restart, since Init leaves Sleep alone: pause 1
  // belonged to the first run, pause 2 belongs to the new one.
  stepper_->WaitPauses(2);  // the restarted run's first pass
  EXPECT_EQ(errors_, 1);
  EXPECT_TRUE(watch_->IsOK());
  EXPECT_TRUE(watch_->IsRunning());
  EXPECT_EQ(SeenLines().back(), (Seen{0, 0, 5, "fresh"}));
}

TEST_F(LogWatchTest, StartStopLoopsNeverHang) {
  Append("a\nb\n");
  for (int i = 0; i < 50; ++i) {
    // With a poll interval of 3600 seconds, a Stop that did not end the pause would make the join
    // last an hour. Odd rounds leave out Join, so the destructor has to cope with a task that may
    // still be ending.
    TLogWatch w;  // the default pause, which Stop cuts short
    ASSERT_TRUE(w.Init(path_, 3600, 0, 0, 0, {}, {}, {}, {}, {}, {}, {}));
    ASSERT_TRUE(w.Start());
    w.Stop();
    if (i % 2 == 0) w.Join();
    EXPECT_FALSE(w.IsOK());
  }
  TLogWatch w;
  ASSERT_TRUE(w.Init(path_, 3600, 0, 0, 0, {}, {}, {}, {}, {}, {}, {}));
  // Starts the same record again without a Join in between, so Start has to deal with a run that
  // was stopped a moment ago.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(w.Start());
    w.Stop();
  }
  w.Join();
  EXPECT_FALSE(w.IsRunning());
}

TEST_F(LogWatchTest, FifoIsNoRegularFile) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  InitWatch();
  // Opening a FIFO for reading normally blocks until a writer comes, so Start has to report the
  // kind of file instead of hanging.
  auto s = watch_->Start();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "open " + path_ + ": not a regular file");
  EXPECT_FALSE(watch_->IsOK());

  // Replaced by a FIFO while followed: the open-failure path, never a blocked read.
  ::unlink(path_.c_str());
  Append("a\n");
  // No new Init: a failed Start leaves the record fit for another one.
  ASSERT_TRUE(watch_->Start());
  stepper_->WaitPauses(1);
  ::unlink(path_.c_str());
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  stepper_->Release();
  WaitNotRunning();
  EXPECT_EQ(errors_, 1);
  // Though another file now stands at the path, this counts as an error and not as a rotation.
  EXPECT_EQ(rotates_, 0);
  EXPECT_EQ(Logged().back(), "0 wu_logwatch:" + path_ + ": open " + path_ + ": not a regular file");
}

}  // namespace
