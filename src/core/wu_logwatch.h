// A polling log-file follower. A reading task reopens the file once per poll interval, hands every
// new line to the parse callback one line at a time, keeps the line number and byte position it
// has reached, notices a replaced or truncated file, and reports through callbacks. All callbacks
// run on the reading task.
//
// Declare a TLogWatch, then Init and Start it:
//   wu_logwatch::TLogWatch watch;
//   watch.Init(path, 1, 0, 0, 0, parse, log, debug, {}, {}, {}, {});
//   watch.Start();
//   ...
//   watch.Stop();   // never blocks; the task ends at the start of its next poll cycle
//   watch.Join();   // waits for every task of this record (not from a callback)
//
// Lines: the bytes up to a line feed, without it and without a carriage return directly before it;
// bytes after the last line feed form a last line (held back until complete with
// HoldUnterminated). Offsets count every byte consumed, line ends included. A line text may hold
// up to kLineMax bytes; a longer one ends the follower through the read-error path, or with
// SkipOverlong is discarded as it streams (never buffered whole) and counted in SkippedLines.
// Line data views the pass's buffer during the parse callback only, and kPadding bytes after it
// stay readable (what simdjson asks of its input).
//
// Only regular files are followed: anything else fails with "not a regular file" (Start returns
// it; during polling it takes the open-failure path), so a FIFO or device never blocks the task.
//
// Each Start makes a run with its own stop signal, running flag and OK flag, so a restart from the
// error or rotate callback cannot be undone by the end steps of the task that called it. The
// destructor stops and joins every task.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

namespace wu_logwatch {

// The longest line text accepted, and the size of a pass's read buffer.
inline constexpr std::size_t kLineMax = 4194304;
// Readable bytes after every line's data.
inline constexpr std::size_t kPadding = 64;
// The write callback runs after every this many accepted lines of a pass.
inline constexpr std::uint64_t kWriteEvery = 5000;

// One line handed to the parse callback.
struct TLogWatchLine {
  std::uint64_t LineOffset = 0;  // the follower's LineOffset when the line was read
  std::uint64_t ByteOffset = 0;  // position of the line's first byte
  std::uint32_t ByteLength = 0;  // bytes of Data
  std::string_view Data;         // the line without its line end; valid during the call
};

// The status of the file as last seen.
struct TFileStat {
  std::int64_t Size = 0;
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool HasIdentity = false;  // Dev and Ino were taken
};

using ParseCallback = std::function<bool(std::span<const TLogWatchLine>)>;
using LogCallback = std::function<void(int, std::string_view)>;
using DebugCallback = std::function<void(std::string_view)>;
using EventCallback = std::function<void()>;
using PingCallback = std::function<void(std::string_view)>;
using Sleeper = std::function<void(std::chrono::seconds)>;
using Monotonic = std::function<std::chrono::nanoseconds()>;

class TLogWatch {
 public:
  TLogWatch() = default;
  TLogWatch(const TLogWatch&) = delete;
  TLogWatch& operator=(const TLogWatch&) = delete;
  // Stops and joins every task.
  ~TLogWatch();

  // The file must exist ("wu_logwatch:%s: file does not exist", nothing stored). On a record that
  // is OK nothing is stored and no error returned. Otherwise stores everything, clears IsRotating,
  // sets SizeLast to 0, makes a fresh stop signal and logs "wu_logwatch:%s: initialized".
  core::Status Init(const std::string& path, std::int64_t poll_interval, std::uint64_t line_start,
                    std::uint64_t line_offset, std::uint64_t byte_offset, ParseCallback parse,
                    LogCallback log, DebugCallback debug, EventCallback rotate, EventCallback error,
                    EventCallback write, PingCallback ping);

  // Opens the file and takes its status (either failure is returned, the record marked not OK and
  // no task started); then marks the record OK and running and starts the reading task.
  core::Status Start();

  // Logs "wu_logwatch:%s: stopped", clears OK and signals the task; never waits.
  void Stop();

  // Waits until every task of this record has ended. Not from a callback.
  void Join();

  void Ping();
  void Log(std::string_view text);

  bool IsOK() const;
  // The reading task of the latest run is inside its loop.
  bool IsRunning() const;

  std::string FilePath;
  TFileStat FileStat;
  std::int64_t PollInterval = 0;
  std::int64_t SizeLast = 0;
  std::uint64_t LineStart = 0;
  std::uint64_t LineOffset = 0;
  std::uint64_t ByteOffset = 0;
  std::uint64_t ByteOffsetBad = 0;
  ParseCallback CallbackParse;
  LogCallback CallbackLog;
  DebugCallback CallbackDebug;
  EventCallback CallbackRotate;
  EventCallback CallbackError;
  EventCallback CallbackWrite;
  PingCallback CallbackPing;
  std::atomic<bool> IsRotating{false};

  // Passes completed since Init, and over-long lines discarded (SkipOverlong).
  std::uint64_t Passes = 0;
  std::uint64_t SkippedLines = 0;

  // Options; set before Start.
  bool HoldUnterminated = false;
  bool SkipOverlong = false;
  // The pause between polls (default: waits the interval or until Stop) and the clock that times
  // a pass (default: the steady clock).
  Sleeper Sleep;
  Monotonic Clock;

 private:
  struct Run {
    std::atomic<bool> ok{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
  };
  enum class End { kOrdinary, kRotation };

  void ReadLoop(const std::shared_ptr<Run>& run);
  // One poll cycle; `next` tells whether the loop goes on.
  End Poll(Run& run, bool& next);
  std::optional<std::string> ReadPass(int fd, std::uint64_t& lines);
  bool HandLine(const char* data, std::size_t length, std::size_t consumed, std::uint64_t& lines);
  void Pause(Run& run);
  void Debug(std::string_view text);
  void ReapFinished();

  mutable std::mutex runs_mutex_;
  std::shared_ptr<Run> current_;            // made by Init, started by Start
  std::vector<std::shared_ptr<Run>> runs_;  // every started run not yet joined
};

}  // namespace wu_logwatch
