/*
 * Formats each message as one timestamped line and writes it to an already open descriptor, with a
 * mutex keeping lines from different threads apart.
 */
#include "core/wu_log.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/clock.h"

namespace wu_log {

TWULog::~TWULog() {
  if (FileHandle >= 0) ::close(FileHandle);
}

void TWULog::Write(int level, std::string_view text) {
  std::lock_guard lock(mu);
  if (FilePath.empty() || FileHandle < 0) return;
  std::string line =
      fmt::format("[{}]  {} {} {}\n", core::FormatTime(core::Now(), core::TimeLayout::kDashDateTime),
                  PackageName, level, text);
  std::string_view rest = line;
  // A write may take part of the line: if 30 of 50 bytes go out, the other 20 follow, still under
  // the lock.
  while (!rest.empty()) {
    ssize_t n = ::write(FileHandle, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TWULog::Log(int level, std::string_view text) { Write(level, text); }

}  // namespace wu_log
