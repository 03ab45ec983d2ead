// Reading text line by line, from a string, a file descriptor or a file, with a line-length limit.
//
// A line ends at a line feed; one carriage return directly before its end is dropped (so a lone
// CR is an empty line, and a CR elsewhere stays). Bytes after the last line feed form a last line;
// an empty input has no lines, and "a\n" has one.
//
// The limit counts the line end: a line is read when its bytes before the line feed, a carriage
// return among them, number fewer than `max_bytes`. With the default of 64 KiB a line of 65,535
// bytes is read and a line of 65,536 bytes is too long; a last line without a line feed follows
// the same rule. At a line that is too long, reading ends there either way and the lines before it
// stand; the caller chooses whether that is also an error.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core {

inline constexpr std::size_t kDefaultMaxLine = 64 * 1024;

enum class OverLong {
  kStop,  // reading ends without an error
  kFail,  // reading ends with an error
};

struct LineLimit {
  std::size_t max_bytes = kDefaultMaxLine;  // at least 1; 0 counts as 1
  OverLong over_long = OverLong::kStop;
};

// The incremental reader. Next() gives one line at a time; the view stays valid until the next
// call. After Next() has given nothing, status() tells how reading ended: success at the end of
// the input or at an over-long line in stop mode; an error at an over-long line in fail mode, or
// when reading the file failed (in either mode).
class LineReader {
 public:
  // Over a text that must outlive the reader (so a temporary string is refused).
  explicit LineReader(std::string_view text, LineLimit limit = {});
  template <class S>
  requires std::same_as<S, std::string> LineReader(S&& temporary, LineLimit limit = {})
  = delete;
  // Over a file descriptor from its current position; the descriptor stays open and owned by the
  // caller. `name` goes into error texts.
  static LineReader FromFd(int fd, LineLimit limit = {}, std::string name = "");
  // Opens a file (read-only, close-on-exec) and closes it when the reader goes.
  static Result<LineReader> Open(const std::string& path, LineLimit limit = {});

  LineReader(LineReader&&) noexcept;
  LineReader& operator=(LineReader&&) noexcept;
  ~LineReader();

  std::optional<std::string_view> Next();
  const Status& status() const;

 private:
  struct State;
  explicit LineReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// All lines, and how reading ended (see LineReader::status).
struct LinesRead {
  std::vector<std::string> lines;
  Status status;
};

// A text's lines; with a string there is no read error, so in stop mode status is always success.
LinesRead SplitLines(std::string_view text, LineLimit limit = {});

// A file's lines; a file that cannot be opened gives no lines and the open error.
LinesRead ReadFileLines(const std::string& path, LineLimit limit = {});

}  // namespace core
