// The installer's HIDS log watcher: a follower on the HIDS manager's own log that queues the lines
// reporting a signal, and keeps its read position in an offsets file across restarts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/wu_logwatch.h"

namespace c_ossec_watcher {

inline constexpr const char* kOffsetsFile = "/var/quv/data/hids_log_offsets";
inline constexpr const char* kOssecLog = "/var/ossec/logs/ossec.log";
inline constexpr std::int64_t kPollSeconds = 10;

using LogFunc = std::function<void(int level, std::string_view message)>;

struct TOssecLogQueue {
  std::chrono::sys_seconds DateTime{};  // UTC
  std::string Daemon;
  std::string Message;
  std::string SignalCode;
  std::string SignalMessage;
};

// Keeps the log callback (level 0 for every message); with `from_file`, takes the start offsets
// from the offsets file ("LINE,BYTE"; unusable: 0,0 and a message); starts the follower there.
// A failure gives "c_ossec_watcher:OssecLogWatcherInit:error - %s".
core::Status OssecLogWatcherInit(LogFunc log, bool from_file);
// The follower's parse callback: queues the signal lines; always true.
bool OssecLogWatchParse(std::span<const wu_logwatch::TLogWatchLine> lines);
// The follower's callbacks: stop, save the position, start again (a rotated log from its start,
// after an error from the position reached, once a poll interval has passed).
void OssecLogWatcherRotate();
void OssecLogWatcherError();
void OssecLogWatcherStop();
void OssecLogWatcherFileWrite();

// The start offsets parsed from an offsets file's text; a message for the log when unusable.
struct StartOffsets {
  std::uint64_t Line = 0;
  std::uint64_t Byte = 0;
};
StartOffsets ParseOffsets(std::string_view text, const std::function<void(const std::string&)>& log);
// One log line as queued, when it is a signal line; the date error goes to `log`.
bool ParseLine(std::string_view line, TOssecLogQueue& out, const std::function<void(const std::string&)>& log);

// For tests and the process: a copy of the queue, the follower, its paths and pause.
std::vector<TOssecLogQueue> Queue();
wu_logwatch::TLogWatch& Watch();
struct Options {
  std::string LogPath = kOssecLog;
  std::string OffsetsPath = kOffsetsFile;
  std::int64_t PollSeconds = kPollSeconds;
  wu_logwatch::Sleeper Sleep;  // empty: the follower's own pause
};
Options& WatchOptions();
// Stops and joins the follower and empties the queue and the start offsets (tests).
void ResetForTests();

}  // namespace c_ossec_watcher
