/*
 * Follows the configured log and collects its signal lines in a queue that Queue copies out.
 * OssecLogWatcherInit chooses the start offsets and starts the shared watch, which hands batches
 * of lines to OssecLogWatchParse; ParseLine then turns a line into an entry or rejects it.
 * Rotation and errors arrive through callbacks that stop the watch, save its offsets and
 * initialise it again. Set WatchOptions before initialising, since the paths and the poll interval
 * are read at that point. queue_mutex guards the queue only, not the start offsets or the log
 * callback.
 */
#include "hids/c_ossec_watcher.h"

#include <charconv>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/exit_guard.h"
#include "core/regex.h"
#include "core/wu_file.h"

namespace c_ossec_watcher {
namespace {

// Group 1 is the date, 2 the daemon and 3 everything after the colon, including the space that
// follows it.
constinit const core::ConstRegex kLogLine(
    "([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) ([a-zA-Z-]+):(.*)");
constinit const core::ConstRegex kSignal(".*SIGNAL \\[\\(([0-9]+)\\)-\\((.*)\\)\\].*");

std::mutex queue_mutex;
// Callers must hold queue_mutex. The vector is never destroyed, so a watch task still running at
// process exit does not touch a dead object.
std::vector<TOssecLogQueue>& TheQueue() {
  static auto* queue = new std::vector<TOssecLogQueue>;
  return *queue;
}

// Set by the first initialisation; restarts change them to where reading resumes.
std::uint64_t start_line = 0;
std::uint64_t start_byte = 0;
LogFunc kept_log;

void Log(const std::string& text) {
  if (kept_log) kept_log(0, text);
}

// The whole text has to be digits: "-1", " 1" and "12x" are invalid syntax, and
// 18446744073709551616, one above the 64-bit maximum, is out of range.
core::Result<std::uint64_t> ParseUint(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return core::Fail(fmt::format("parsing \"{}\": value out of range", text));
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return core::Fail(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  return value;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "YYYY/MM/DD hh:mm:ss" in UTC, every field of fixed width.
core::Result<std::chrono::sys_seconds> ParseDate(std::string_view text) {
  auto fail = [&](std::string_view why) {
    return core::Fail(fmt::format("parsing time \"{}\": {}", text, why));
  };
  // The length test comes first so that the fixed positions after it exist: 10 characters of date,
  // a space and 8 of time make 19.
  if (text.size() != 19 || text[4] != '/' || text[7] != '/' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return fail("cannot parse as \"2006/01/02 15:04:05\"");
  }
  // Digits are read by hand, so a sign or a space inside a field is refused.
  auto number = [&](std::size_t at, std::size_t width, int& out) {
    out = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
      !number(14, 2, minute) || !number(17, 2, second)) {
    return fail("cannot parse as \"2006/01/02 15:04:05\"");
  }
  if (month < 1 || month > 12) return fail("month out of range");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February 2024 gives 28 + 1 = 29 days; February 1900 stays at 28, since 1900 divides by 100 but
  // not by 400.
  const int days = kDays[month - 1] + (month == 2 && LeapYear(year) ? 1 : 0);
  if (day < 1 || day > days) return fail("day out of range");
  if (hour > 23) return fail("hour out of range");
  if (minute > 59) return fail("minute out of range");
  if (second > 59) return fail("second out of range");
  using namespace std::chrono;
  // The calendar conversion does not reject an impossible date such as 30 February, so the range
  // checks have to come before it.
  const sys_days date = year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}};
  return sys_seconds{date} + hours{hour} + minutes{minute} + seconds{second};
}

// The group as the line with the pattern's match replaced by it.
std::string Group(std::string_view line, const std::vector<core::Span>& spans, int group) {
  // Text outside the match is kept. With "x " ahead of the date, group 1 becomes "x " plus the
  // date, which ParseDate then refuses for its length.
  std::string out(line.substr(0, static_cast<std::size_t>(spans[0].begin)));
  if (spans[group].matched()) {
    out.append(line.substr(static_cast<std::size_t>(spans[group].begin),
                           static_cast<std::size_t>(spans[group].end - spans[group].begin)));
  }
  out.append(line.substr(static_cast<std::size_t>(spans[0].end)));
  return out;
}

// Whether "SIGNAL [(" is in the line: a search for its rare "[" first, which runs at memchr speed.
bool MaySignal(std::string_view line) {
  constexpr std::string_view kMarker = "SIGNAL [(";
  for (std::size_t at = line.find('['); at != std::string_view::npos; at = line.find('[', at + 1)) {
    // The "[" is at index 7 of the marker, so the match starts at - 7; testing at >= 7 first keeps
    // that subtraction from wrapping round.
    if (at >= 7 && line.substr(at - 7, kMarker.size()) == kMarker) return true;
  }
  return false;
}

void Restart(std::string_view message, bool rotated) {
  wu_logwatch::TLogWatch& watch = Watch();
  OssecLogWatcherStop();
  Log(std::string(message));
  if (rotated) {
    start_line = 0;
    start_byte = 0;
  } else {
    // Read after the stop, so that reading resumes at the line and byte the watch had reached.
    start_line = watch.LineOffset;
    start_byte = watch.ByteOffset;
    // No hot loop on a log that keeps failing.
    const std::chrono::seconds pause{WatchOptions().PollSeconds};
    if (WatchOptions().Sleep) {
      WatchOptions().Sleep(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  // Passing false keeps the offsets just set instead of loading the file. kept_log is copied into
  // the parameter, so it survives being assigned again.
  if (auto started = OssecLogWatcherInit(kept_log, false); !started) Log(started.error().text());
}

}  // namespace

Options& WatchOptions() {
  static auto* options = new Options;
  return *options;
}

wu_logwatch::TLogWatch& Watch() {
  // Never destroyed: its task runs until the process ends.
  static auto* watch = new wu_logwatch::TLogWatch;
  return *watch;
}

// Returns a copy made under the lock; the entries stay in the queue.
std::vector<TOssecLogQueue> Queue() {
  std::lock_guard lock(queue_mutex);
  return TheQueue();
}

StartOffsets ParseOffsets(std::string_view text, const std::function<void(const std::string&)>& log) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const auto comma = text.find(',', from);
    parts.push_back(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  if (parts.size() < 2) {
    log("c_ossec_watcher:OssecLogWatcherInit:error - offset error, defaulting to 0");
    return {};
  }
  StartOffsets offsets;
  auto line = ParseUint(parts[0]);
  if (!line) {
    log(fmt::format("c_ossec_watcher:OssecLogWatcherInit:error:lineoff - {}", line.error().text()));
    return {};
  }
  offsets.Line = *line;
  auto byte = ParseUint(parts[1]);
  if (!byte) {
    log(fmt::format("c_ossec_watcher:OssecLogWatcherInit:error:byteoff - {}", byte.error().text()));
    return {};
  }
  offsets.Byte = *byte;
  return offsets;
}

// Fills out only when it returns true; after a rejection out is unchanged.
bool ParseLine(std::string_view line, TOssecLogQueue& out, const std::function<void(const std::string&)>& log) {
  // Most lines of the log are no signal lines; this keeps them off the patterns.
  if (!MaySignal(line)) return false;
  // Lines with either of these codes are dropped even if they carry a signal.
  if (line.find("(6206)") != std::string_view::npos || line.find("(6609)") != std::string_view::npos) return false;
  const auto spans = kLogLine->FindSubmatchIndex(line);
  if (spans.empty()) return false;
  const std::string message = Group(line, spans, 3);
  // Tested on the message, so a signal text ahead of the daemon name does not count.
  if (!kSignal->Match(message)) return false;
  // Matched again on the whole line, because Group needs spans that index into line. The pattern
  // covers the line from end to end, so "SIGNAL [(15)-(Terminated)]" yields just "15" and
  // "Terminated".
  const auto signal = kSignal->FindSubmatchIndex(line);
  if (signal.empty()) return false;
  auto date = ParseDate(Group(line, spans, 1));
  if (!date) {
    log(fmt::format("c_ossec_watcher:OssecLogWatchParse:error - {}", date.error().text()));
    return false;
  }
  out.DateTime = *date;
  out.Daemon = Group(line, spans, 2);
  out.Message = message;
  out.SignalCode = Group(line, signal, 1);
  out.SignalMessage = Group(line, signal, 2);
  return true;
}

bool OssecLogWatchParse(std::span<const wu_logwatch::TLogWatchLine> lines) {
  // Held for the whole batch, also while ParseLine logs. The log callback must therefore not call
  // Queue, which takes the same non-recursive mutex.
  std::lock_guard lock(queue_mutex);
  for (const auto& line : lines) {
    // Most lines of the log are no signal lines: one search keeps them off everything else.
    if (!MaySignal(line.Data)) continue;
    TOssecLogQueue entry;
    if (ParseLine(line.Data, entry, Log)) TheQueue().push_back(std::move(entry));
  }
  return true;
}

core::Status OssecLogWatcherInit(LogFunc log, bool from_file) {
  kept_log = std::move(log);
  const Options& options = WatchOptions();
  if (from_file) {
    if (wu_file::FileExists(options.OffsetsPath)) {
      Log("c_ossec_watcher::OssecLogWatcherInit - Initializing from file");
      auto text = wu_file::FileReadString(options.OffsetsPath);
      // An unreadable file is treated as empty text, which has no comma, so ParseOffsets logs the
      // offset error and returns its defaults.
      const StartOffsets offsets = ParseOffsets(text ? std::string_view(*text) : std::string_view(), Log);
      start_line = offsets.Line;
      start_byte = offsets.Byte;
    } else {
      start_line = 0;
      start_byte = 0;
    }
  }
  wu_logwatch::TLogWatch& watch = Watch();
  watch.HoldUnterminated = true;
  watch.Sleep = options.Sleep;
  auto failed = [](const core::Error& error) {
    return core::Fail(fmt::format("c_ossec_watcher:OssecLogWatcherInit:error - {}", error.text()));
  };
  // The start offsets go in here, and the last callbacks lead back to this function through
  // Restart.
  if (auto init = watch.Init(options.LogPath, options.PollSeconds, start_line, start_line, start_byte,
                             OssecLogWatchParse, kept_log, [](std::string_view) {}, OssecLogWatcherRotate,
                             OssecLogWatcherError, {}, {});
      !init) {
    return failed(init.error());
  }
  if (auto started = watch.Start(); !started) return failed(started.error());
  return {};
}

void OssecLogWatcherFileWrite() {
  const wu_logwatch::TLogWatch& watch = Watch();
  const std::string text = fmt::format("{},{}", watch.LineOffset, watch.ByteOffset);
  // Held until the function returns, so it spans the write and the logging of a failure.
  auto held = core::HoldExitGuard();
  if (auto written = wu_file::FileWriteString(text, WatchOptions().OffsetsPath, false, false, true); !written) {
    Log(fmt::format("c_ossec_watcher:OssecLogWatcherFileWrite:error - {}", written.error().text()));
  }
}

// The watch is stopped before its offsets are saved.
void OssecLogWatcherStop() {
  Watch().Stop();
  OssecLogWatcherFileWrite();
}

void OssecLogWatcherRotate() { Restart("c_ossec_watcher:OssecLogWatcherRotate - Restarting logwatch", true); }

// The log is still the same file, so reading resumes at the reached offsets after one poll
// interval.
void OssecLogWatcherError() { Restart("c_ossec_watcher:OssecLogWatcherError - Restarting logwatch", false); }

void ResetForTests() {
  Watch().Stop();
  // Waits for the task to end before the globals are cleared, since its callbacks use kept_log and
  // the start offsets without a lock.
  Watch().Join();
  // No task runs now; a later Stop must not log to a callback whose owner has gone.
  Watch().CallbackLog = nullptr;
  std::lock_guard lock(queue_mutex);
  TheQueue().clear();
  start_line = 0;
  start_byte = 0;
  kept_log = nullptr;
}

}  // namespace c_ossec_watcher
