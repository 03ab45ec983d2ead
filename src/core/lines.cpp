/*
 * Hands out lines from a caller's text or a file descriptor through one scanning loop. State keeps
 * a window of bytes between start and end; Next searches it for a line feed, returns a view into
 * it, and calls Fill only when no line feed is at hand and the input has not ended. A text starts
 * with eof set, so Fill never runs for it. Once done is set, Next gives nothing more and status
 * holds the outcome.
 */
#include "core/lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace core {
namespace {

// The first buffer for a descriptor; it grows, up to the limit, only for longer lines.
constexpr std::size_t kFirstBuffer = 64 * 1024;


}  // namespace

struct LineReader::State {
  LineLimit limit;
  std::string name;
  int fd = -1;
  bool owns_fd = false;
  std::unique_ptr<char[]> buffer;  // a descriptor's bytes; unused over a text
  std::size_t capacity = 0;
  const char* data = nullptr;  // the text, or the buffer
  std::size_t start = 0;       // where the current line begins
  std::size_t end = 0;         // end of the bytes at hand
  std::size_t scanned = 0;     // bytes of the current line known to hold no line feed
  std::size_t line_number = 0;
  bool eof = false;
  bool done = false;
  Status status;

  // Only Open sets owns_fd, so a descriptor handed to FromFd is left open here.
  ~State() {
    if (owns_fd && fd >= 0) ::close(fd);
  }

  std::string Prefix() const { return name.empty() ? std::string() : name + ": "; }

  // `length` leaves out the line feed and `advance` counts it: for "ab\r\n" Next passes 3 and 4,
  // and the view is "ab". The bytes themselves stay put until a later Fill.
  std::optional<std::string_view> Take(std::size_t length, std::size_t advance) {
    const char* line = data + start;
    start += advance;
    scanned = 0;
    ++line_number;
    if (length > 0 && line[length - 1] == '\r') --length;
    return std::string_view(line, length);
  }

  // line_number counts the lines already handed out, so the refused line is line_number + 1.
  std::optional<std::string_view> TooLong() {
    done = true;
    if (limit.over_long == OverLong::kFail) {
      status = Fail("{}line {} too long (limit {} bytes with its line end)", Prefix(),
                    line_number + 1, limit.max_bytes);
    }
    return std::nullopt;
  }

  // Reads more bytes behind the current line. False on a read error (status set).
  bool Fill() {
    // Moves the unfinished line to the front, overwriting lines handed out earlier. scanned counts
    // from start, so it stays right.
    if (start > 0) {
      std::memmove(buffer.get(), buffer.get() + start, end - start);
      end -= start;
      start = 0;
    }
    // With start now 0, a full buffer holds nothing but the current line. A limit of 200,000 gives
    // sizes 65,536, 131,072 and 200,000. Growing also keeps the read below from asking for zero
    // bytes, whose result would look like the end of input.
    if (end == capacity) {
      // Only reached while the current line is shorter than the limit, so growing is possible.
      const std::size_t grown = std::min(std::max(capacity * 2, kFirstBuffer), limit.max_bytes);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      if (end > 0) std::memcpy(bigger.get(), buffer.get(), end);
      buffer = std::move(bigger);
      capacity = grown;
    }
    data = buffer.get();
    for (;;) {
      const ssize_t n = ::read(fd, buffer.get() + end, capacity - end);
      if (n > 0) {
        end += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) {
        eof = true;
        return true;
      }
      if (errno == EINTR) continue;
      const std::string error = ErrnoText(errno);
      status = name.empty() ? Fail("read: {}", error) : Fail("read {}: {}", name, error);
      return false;
    }
  }

  std::optional<std::string_view> Next() {
    if (done) return std::nullopt;
    for (;;) {
      const std::size_t at_hand = end - start;
      const char* line = data + start;
      const void* lf =
          scanned < at_hand ? std::memchr(line + scanned, '\n', at_hand - scanned) : nullptr;
      if (lf != nullptr) {
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - line);
        if (length >= limit.max_bytes) return TooLong();
        return Take(length, length + 1);
      }
      scanned = at_hand;
      // Must come before Fill: a line this long could already fill the largest buffer allowed and
      // leave no room to read into.
      if (at_hand >= limit.max_bytes) return TooLong();
      if (eof) {
        done = true;
        // Nothing left means the input was empty or ended in a line feed, which adds no empty last
        // line.
        if (at_hand == 0) return std::nullopt;
        return Take(at_hand, at_hand);
      }
      if (!Fill()) {
        done = true;
        return std::nullopt;
      }
    }
  }
};

LineReader::LineReader(std::unique_ptr<State> state) : state_(std::move(state)) {}

LineReader::LineReader(std::string_view text, LineLimit limit) : state_(std::make_unique<State>()) {
  state_->limit = limit;
  state_->limit.max_bytes = std::max<std::size_t>(limit.max_bytes, 1);
  state_->data = text.data();
  state_->end = text.size();
  state_->eof = true;
}

LineReader LineReader::FromFd(int fd, LineLimit limit, std::string name) {
  auto state = std::make_unique<State>();
  state->limit = limit;
  state->limit.max_bytes = std::max<std::size_t>(limit.max_bytes, 1);
  state->name = std::move(name);
  state->fd = fd;
  return LineReader(std::move(state));
}

Result<LineReader> LineReader::Open(const std::string& path, LineLimit limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
  LineReader reader = FromFd(fd, limit, path);
  reader.state_->owns_fd = true;
  return reader;
}

// Defaulted here because deleting State needs its full definition. A moved-from reader holds no
// State, so Next and status must not be called on it.
LineReader::LineReader(LineReader&&) noexcept = default;
LineReader& LineReader::operator=(LineReader&&) noexcept = default;
LineReader::~LineReader() = default;

std::optional<std::string_view> LineReader::Next() { return state_->Next(); }

const Status& LineReader::status() const { return state_->status; }

namespace {

LinesRead Collect(LineReader& reader) {
  LinesRead read;
  while (auto line = reader.Next()) read.lines.emplace_back(*line);
  read.status = reader.status();
  return read;
}

}  // namespace

LinesRead SplitLines(std::string_view text, LineLimit limit) {
  LineReader reader(text, limit);
  return Collect(reader);
}

LinesRead ReadFileLines(const std::string& path, LineLimit limit) {
  auto reader = LineReader::Open(path, limit);
  if (!reader) return {{}, std::unexpected(reader.error())};
  return Collect(*reader);
}

}  // namespace core
