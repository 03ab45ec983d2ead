/*
 * Writes timestamped lines to an append-only log file, or hands messages to a caller's callback.
 * New opens the file and gives its descriptor to a Logger, which closes it on Close or
 * destruction. Logger and LegacyLogger drop messages whose level is above their limit; the audit
 * logger joins five strings and passes them on unfiltered.
 */
#include "core/hxlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/clock.h"
#include "core/files.h"

namespace hxlog {
namespace {


int Clamp(int level) { return std::clamp(level, kMinLevel, kMaxLevel); }

}  // namespace

core::Result<std::unique_ptr<Logger>> New(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
  // A new file gets exactly 0644, whatever the creation mask.
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    (void)::fchmod(fd, 0644);
  } else if (errno == EEXIST) {
    // A link is followed only when the link rule trusts it; a file opened without following
    // cannot be swapped for a link between the check and the open.
    fd = ::open(path.c_str(), kFlags | O_NOFOLLOW);
    // With O_NOFOLLOW, ELOOP means the last element is a link; other errors go to the common
    // failure below.
    if (fd < 0 && errno == ELOOP) {
      if (auto safe = core::CheckLinkSafe(path); !safe) return core::WrapFail(safe.error(), "open " + path);
      fd = ::open(path.c_str(), kFlags);
    }
  }
  if (fd < 0) return core::Fail("open {}: {}", path, core::ErrnoText(errno));
  return std::make_unique<Logger>(fd);
}

Logger::~Logger() { Close(); }

void Logger::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second Close, such as the destructor's, do nothing, and later Log calls return
  // early.
  fd_ = -1;
}

void Logger::Log(int level, std::string_view text) {
  if (level > level_ || fd_ < 0) return;
  std::string line = core::FormatTime(core::Now(), core::TimeLayout::kSlashDateTime);
  line.push_back(' ');
  line.append(text);
  // The time and space come first, so back() has a character even when text is empty.
  if (line.back() != '\n') line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Logger::SetLevel(int level) { level_ = Clamp(level); }

void LegacyLogger::Log(int level, std::string_view text) {
  if (level <= level_ && log_) log_(level, text);
}

void LegacyLogger::SetLevel(int level) { level_ = Clamp(level); }

std::unique_ptr<LegacyLogger> NewLegacy(LogFunc log) {
  return std::make_unique<LegacyLogger>(std::move(log));
}

void LegacyLoggerAudit::Log(std::string_view a, std::string_view b, std::string_view c,
                            std::string_view d, std::string_view e) {
  if (!log_) return;
  std::string entry(a);
  // An empty part still adds its space: "a", "", "c", "", "" gives "a  c  ".
  for (std::string_view part : {b, c, d, e}) entry.append(" ").append(part);
  log_(0, entry);
}

std::unique_ptr<LegacyLoggerAudit> NewLegacyAudit(LogFunc log) {
  return std::make_unique<LegacyLoggerAudit>(std::move(log));
}

}  // namespace hxlog
