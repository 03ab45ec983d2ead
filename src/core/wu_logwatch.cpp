/*
 * Follows a growing text file on a background thread and hands it line by line to a parse
 * callback. Init stores the settings, Start records the file's identity and launches ReadLoop,
 * which repeats Poll until a stop, a rotation or an error that ends the run. Each Poll reopens the
 * file, lets ReadPass read on from ByteOffset and pass lines to HandLine, then pauses. The offsets
 * live in the object, so a pass resumes where the last accepted line ended. Threads are controlled
 * through a shared Run: Stop only signals it, while Join and the destructor wait.
 */
#include "core/wu_logwatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "core/wu_file.h"

namespace wu_logwatch {

namespace {

// Text plus CR and LF fit, so a line of exactly kLineMax bytes is found whole.
constexpr std::size_t kFill = kLineMax + 2;

// Closes its descriptor at scope end, so early returns release it; code that closes sooner sets fd
// to -1 to prevent a second close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Non-blocking, so that opening a FIFO cannot hang; the caller refuses what is no regular file.
core::Result<int> OpenForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return core::Fail("open {}: {}", path, core::ErrnoText(errno));
  return fd;
}

// Asks the open descriptor, not the path, so identity and size belong to the file that will be
// read even if the path is renamed meanwhile. `regular` is set only on success.
core::Result<TFileStat> StatOf(int fd, const std::string& path, bool& regular) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return core::Fail("stat {}: {}", path, core::ErrnoText(errno));
  regular = S_ISREG(st.st_mode);
  TFileStat out;
  out.Size = st.st_size;
  out.Dev = st.st_dev;
  out.Ino = st.st_ino;
  out.HasIdentity = true;
  return out;
}

core::Error NotRegular(const std::string& path) {
  return core::Error(fmt::format("open {}: not a regular file", path));
}

std::chrono::nanoseconds SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

// Signals every run before joining the first, so that their endings overlap. The list is moved out
// first, so runs_mutex_ is free while tasks finish. A run whose own thread destroys the object is
// detached, since a thread cannot join itself.
TLogWatch::~TLogWatch() {
  std::vector<std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(runs_mutex_);
    runs.swap(runs_);
  }
  for (auto& run : runs) {
    run->ok = false;
    {
      std::lock_guard lock(run->mutex);
      run->stop = true;
    }
    run->wake.notify_all();
  }
  for (auto& run : runs) {
    if (run->thread.get_id() == std::this_thread::get_id())
      run->thread.detach();
    else if (run->thread.joinable())
      run->thread.join();
  }
}

core::Status TLogWatch::Init(const std::string& path, std::int64_t poll_interval,
                             std::uint64_t line_start, std::uint64_t line_offset,
                             std::uint64_t byte_offset, ParseCallback parse, LogCallback log,
                             DebugCallback debug, EventCallback rotate, EventCallback error,
                             EventCallback write, PingCallback ping) {
  if (!wu_file::FileExists(path)) return core::Fail("wu_logwatch:{}: file does not exist", path);
  // While the current run is ok, the call succeeds but changes nothing; new offsets and callbacks
  // are taken only once ok is cleared, for example by Stop.
  if (IsOK()) return {};
  FilePath = path;
  PollInterval = poll_interval;
  LineStart = line_start;
  LineOffset = line_offset;
  ByteOffset = byte_offset;
  CallbackParse = std::move(parse);
  CallbackLog = std::move(log);
  CallbackDebug = std::move(debug);
  CallbackRotate = std::move(rotate);
  CallbackError = std::move(error);
  CallbackWrite = std::move(write);
  CallbackPing = std::move(ping);
  IsRotating = false;
  // With no size known yet, the first pass cannot take the file for a shrunken one.
  SizeLast = 0;
  Passes = 0;
  SkippedLines = 0;
  {
    // A fresh stop signal: the run Start makes next.
    std::lock_guard lock(runs_mutex_);
    current_.reset();
  }
  Log(fmt::format("wu_logwatch:{}: initialized", FilePath));
  return {};
}

// Joins only runs whose task has set `finished`, so the joins hardly wait. The calling thread's
// own run stays listed, because Start may be called from a callback on that thread.
void TLogWatch::ReapFinished() {
  std::vector<std::shared_ptr<Run>> done;
  {
    std::lock_guard lock(runs_mutex_);
    std::erase_if(runs_, [&](const std::shared_ptr<Run>& run) {
      if (!run->finished || run->thread.get_id() == std::this_thread::get_id()) return false;
      done.push_back(run);
      return true;
    });
  }
  for (auto& run : done) run->thread.join();
}

core::Status TLogWatch::Start() {
  auto mark_not_ok = [&] {
    std::lock_guard lock(runs_mutex_);
    if (current_) current_->ok = false;
  };
  auto opened = OpenForReading(FilePath);
  if (!opened) {
    mark_not_ok();
    return std::unexpected(opened.error());
  }
  Fd file{*opened};
  bool regular = false;
  auto status = StatOf(file.fd, FilePath, regular);
  if (status && !regular) status = std::unexpected(NotRegular(FilePath));
  if (!status) {
    mark_not_ok();
    return std::unexpected(status.error());
  }
  // The baseline for rotation: Poll compares the device and inode it finds with these.
  FileStat = *status;
  ReapFinished();
  Log(fmt::format("wu_logwatch:{}: started", FilePath));
  auto run = std::make_shared<Run>();
  run->ok = true;
  run->running = true;  // before the task begins, so that a Stop right after Start is not lost
  // Held until the run is listed: the thread handle is assigned under this lock, so Join cannot
  // meet a run whose thread is not set yet.
  std::lock_guard lock(runs_mutex_);
  current_ = run;
  run->thread = std::thread([this, run] {
    ReadLoop(run);
    run->finished = true;
  });
  runs_.push_back(run);
  return {};
}

// Does not wait for the thread, so a callback may still be running on return. From the rotate
// callback, `running` is already false and only ok is cleared, which lets Init take new settings.
void TLogWatch::Stop() {
  Log(fmt::format("wu_logwatch:{}: stopped", FilePath));
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(runs_mutex_);
    run = current_;
  }
  if (!run) return;
  run->ok = false;
  if (run->running) {
    {
      // Pause checks the flag under this mutex, so the flag cannot change between that check and
      // the wait, which would lose the wake-up.
      std::lock_guard lock(run->mutex);
      run->stop = true;
    }
    run->wake.notify_all();
  }
}

// Asks nothing to stop, so it blocks until the runs end by themselves or through Stop. It must not
// be called on a run's own thread, which would then join itself.
void TLogWatch::Join() {
  std::vector<std::shared_ptr<Run>> runs;
  for (;;) {
    {
      std::lock_guard lock(runs_mutex_);
      runs.swap(runs_);
    }
    if (runs.empty()) return;
    // A task may start another run before it ends; those are joined on the next round.
    for (auto& run : runs) run->thread.join();
    runs.clear();
  }
}

bool TLogWatch::IsOK() const {
  std::lock_guard lock(runs_mutex_);
  return current_ && current_->ok;
}

bool TLogWatch::IsRunning() const {
  std::lock_guard lock(runs_mutex_);
  return current_ && current_->running;
}

void TLogWatch::Ping() {
  if (CallbackPing) CallbackPing(fmt::format("logwatch:{}", FilePath));
}

void TLogWatch::Log(std::string_view text) {
  if (CallbackLog) CallbackLog(0, text);
}

void TLogWatch::Debug(std::string_view text) {
  if (CallbackDebug) CallbackDebug(text);
}

void TLogWatch::Pause(Run& run) {
  std::chrono::seconds interval(PollInterval);
  // Stop cannot wake a supplied Sleep; the stop is noticed after it returns.
  if (Sleep) {
    Sleep(interval);
    return;
  }
  // Waking on Stop only shortens a pause that would end in the task leaving its loop anyway.
  std::unique_lock lock(run.mutex);
  run.wake.wait_for(lock, interval, [&] { return run.stop.load(); });
}

// The bytes of one line were consumed and handed over (or refused: false ends the pass).
bool TLogWatch::HandLine(const char* data, std::size_t length, std::size_t consumed,
                         std::uint64_t& lines) {
  // The line's text points into ReadPass's buffer, which later reads overwrite, so the callback
  // must copy what it keeps. Without a callback each line counts as accepted.
  if (CallbackParse) {
    TLogWatchLine line{LineOffset, ByteOffset, static_cast<std::uint32_t>(length),
                       std::string_view(data, length)};
    if (!CallbackParse(std::span<const TLogWatchLine>(&line, 1))) {
      Debug(fmt::format("wu_logwatch:{}:not ok, break", FilePath));
      ByteOffsetBad = ByteOffset;
      return false;
    }
  }
  // Moves on only after acceptance, so a refused line is offered again by the next pass.
  // `consumed` includes the line ending, `length` does not: "ab\r\n" at offset 100 has length 2
  // and moves ByteOffset to 104.
  ByteOffset += consumed;
  ++LineOffset;
  ++lines;
  if (lines % kWriteEvery == 0 && CallbackWrite) CallbackWrite();
  return true;
}

// Works in one fixed buffer: `begin` is the start of the current line, `scan` the first byte not
// yet searched for a line feed, `end` the end of the data. Returns a text on failure, and nullopt
// both at the end of the file and after a refused line, so a refusal does not end the run.
std::optional<std::string> TLogWatch::ReadPass(int fd, std::uint64_t& lines) {
  if (::lseek(fd, static_cast<off_t>(ByteOffset), SEEK_SET) < 0)
    return fmt::format("seek {}: {}", FilePath, core::ErrnoText(errno));
  // Zeroed, so that the padding after a line is defined bytes.
  std::unique_ptr<char[]> buffer(new char[kFill + kPadding]());
  char* buf = buffer.get();
  std::size_t begin = 0, scan = 0, end = 0;
  bool eof = false;
  bool skipping = false;            // inside an over-long line being discarded
  std::uint64_t skipped_bytes = 0;  // of that line, already dropped from the buffer
  const std::string too_long = "line too long";

  for (;;) {
    if (scan < end) {
      if (auto* lf = static_cast<char*>(std::memchr(buf + scan, '\n', end - scan))) {
        std::size_t p = static_cast<std::size_t>(lf - buf);
        std::size_t consumed = p + 1 - begin;
        std::size_t length = p - begin;
        if (length > 0 && buf[p - 1] == '\r') --length;
        if (skipping || length > kLineMax) {
          if (!SkipOverlong) return too_long;
          // For kLineMax + 10 bytes and a line feed, the first kLineMax + 2 bytes went into
          // skipped_bytes and the last 9 are consumed here: kLineMax + 11 in all. LineOffset does
          // not count the line.
          ByteOffset += skipped_bytes + consumed;
          ++SkippedLines;
          skipping = false;
          skipped_bytes = 0;
        } else if (!HandLine(buf + begin, length, consumed, lines)) {
          return std::nullopt;
        }
        begin = scan = p + 1;
        continue;
      }
      scan = end;
    }
    if (eof) {
      if (begin == end && !skipping) return std::nullopt;
      // An unterminated last line.
      if (HoldUnterminated) return std::nullopt;
      std::size_t length = end - begin;
      if (skipping || length > kLineMax) {
        if (!SkipOverlong) return too_long;
        ByteOffset += skipped_bytes + length;
        ++SkippedLines;
        return std::nullopt;
      }
      // The fragment counts as a line of its own; text appended to it later arrives as another
      // line.
      HandLine(buf + begin, length, length, lines);
      return std::nullopt;
    }
    if (end - begin >= kFill) {
      // A full buffer without a line feed holds more than kLineMax bytes of text.
      if (!SkipOverlong) return too_long;
      skipping = true;
    }
    if (skipping) {
      skipped_bytes += end - begin;
      begin = scan = end = 0;
    } else if (begin > 0) {
      std::memmove(buf, buf + begin, end - begin);
      end -= begin;
      scan -= begin;
      begin = 0;
    }
    // Fewer than kFill bytes are buffered here, so the read never asks for zero bytes and a result
    // of 0 means the end of the file.
    ssize_t n = ::read(fd, buf + end, kFill - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fmt::format("read {}: {}", FilePath, core::ErrnoText(errno));
    }
    if (n == 0)
      eof = true;
    else
      end += static_cast<std::size_t>(n);
  }
}

// `next` is true after a completed pass or a failed stat, both followed by a pause, and false when
// the run must end; the return value then tells a rotation from other endings.
TLogWatch::End TLogWatch::Poll(Run& run, bool& next) {
  next = false;
  Ping();
  auto opened = OpenForReading(FilePath);
  if (!opened) {
    Log(fmt::format("wu_logwatch:{}: {}", FilePath, opened.error().text()));
    if (CallbackError) CallbackError();
    return End::kOrdinary;
  }
  Fd file{*opened};
  bool regular = false;
  auto status = StatOf(file.fd, FilePath, regular);
  if (!status) {
    Log(fmt::format("wu_logwatch:{}: {}", FilePath, status.error().text()));
    ::close(file.fd);
    file.fd = -1;
    Pause(run);
    next = true;
    return End::kOrdinary;
  }
  if (!regular) {
    // Anything but a regular file cannot be followed: the open-failure path.
    Log(fmt::format("wu_logwatch:{}: {}", FilePath, NotRegular(FilePath).text()));
    if (CallbackError) CallbackError();
    return End::kOrdinary;
  }
  if (!FileStat.HasIdentity || FileStat.Dev != status->Dev || FileStat.Ino != status->Ino)
    return End::kRotation;
  // With SizeLast 500, a size of 120 is a rotation, 500 or more is not. Tested before reading,
  // because ByteOffset may lie past the new end.
  if (status->Size < SizeLast) return End::kRotation;

  auto clock = Clock ? Clock : Monotonic(SteadyNow);
  auto started = clock();
  std::uint64_t lines = 0;
  std::optional<std::string> failure = ReadPass(file.fd, lines);
  // Called after a failed pass too, since lines accepted before the failure have already moved the
  // offsets.
  if (CallbackWrite) CallbackWrite();
  if (failure) {
    Log(fmt::format("wu_logwatch:{}:error: {}", FilePath, *failure));
    if (CallbackError) CallbackError();
    return End::kOrdinary;
  }
  // This size was taken before the pass; bytes appended during it only make the next size larger,
  // which is no rotation.
  SizeLast = status->Size;
  FileStat = *status;
  ++Passes;
  ::close(file.fd);
  file.fd = -1;
  Debug(fmt::format("wu_logwatch:{}: {} lines in {}", FilePath, lines,
                    core::FormatDuration(clock() - started)));
  Pause(run);
  next = true;
  return End::kOrdinary;
}

// The stop flag is tested before each pass, so a Stop that comes before the first one prevents any
// reading.
void TLogWatch::ReadLoop(const std::shared_ptr<Run>& run) {
  End end = End::kOrdinary;
  for (;;) {
    if (run->stop) break;
    bool next = false;
    end = Poll(*run, next);
    if (!next) break;
  }
  Debug(fmt::format("wu_logwatch:{}: callback write: {}", FilePath,
                    CallbackWrite
                        ? fmt::format("(func())({})", static_cast<const void*>(&CallbackWrite))
                        : std::string("(func())(nil)")));
  Debug(fmt::format("wu_logwatch:{}: out of loop", FilePath));
  run->running = false;
  // The exchange lets one rotation per Init reach the callback; a further one without a new Init
  // ends like any other run, with ok cleared.
  if (end == End::kRotation && !IsRotating.exchange(true)) {
    // OK stays set and the stop signal open: the rotate callback restarts the follower.
    Log(fmt::format("wu_logwatch:{}: rotating", FilePath));
    if (CallbackRotate) CallbackRotate();
    return;
  }
  if (run->ok) {
    std::lock_guard lock(run->mutex);
    run->stop = true;
  }
  run->ok = false;
}

}  // namespace wu_logwatch
