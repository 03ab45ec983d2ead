// The levelled log file of a run, and the two stand-in loggers the nightly report hands to its
// context instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/protocol.h"

namespace hxlog {

// Levels run from 0 (always written) to 5 (most detail).
inline constexpr int kMinLevel = 0;
inline constexpr int kMaxLevel = 5;

// A log file. A line is the local date and time of the settable clock as "2024/03/05 14:02:09", a
// blank and the message, with a line feed added unless the message ends with one; no level or
// prefix. Each line goes to the file in one write, appended at its end. Write errors are ignored.
class Logger : public protocol::Logger {
 public:
  explicit Logger(int fd) : fd_(fd) {}
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Closes the file; later lines are dropped. A second Close does nothing.
  void Close() override;
  // Writes the line when level is at most the logger's level.
  void Log(int level, std::string_view text) override;
  // Stores the level clamped to 0..5.
  void SetLevel(int level) override;
  int Level() const { return level_; }

 private:
  int level_ = kMinLevel;
  int fd_;
};

// The log file at `path` at level 0, opened for appending (write-only; created with exactly mode
// 0644 when missing), or the open error ("open PATH: reason"). A symbolic link at `path` is
// followed only when core::CheckLinkSafe trusts it.
core::Result<std::unique_ptr<Logger>> New(const std::string& path);

using LogFunc = std::function<void(int level, std::string_view text)>;

// A logger around a log function: Log hands level and text to it when the level is at most the
// logger's (0 at start, clamped to 0..5 as above); Close does nothing.
class LegacyLogger : public protocol::Logger {
 public:
  explicit LegacyLogger(LogFunc log) : log_(std::move(log)) {}
  void Close() override {}
  void Log(int level, std::string_view text) override;
  void SetLevel(int level) override;
  int Level() const { return level_; }

 private:
  int level_ = kMinLevel;
  LogFunc log_;
};

std::unique_ptr<LegacyLogger> NewLegacy(LogFunc log);

// An audit logger around a log function: each entry goes to it at level 0 as the five texts
// joined by single blanks.
class LegacyLoggerAudit : public protocol::LoggerAudit {
 public:
  explicit LegacyLoggerAudit(LogFunc log) : log_(std::move(log)) {}
  void Log(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
           std::string_view e) override;

 private:
  LogFunc log_;
};

std::unique_ptr<LegacyLoggerAudit> NewLegacyAudit(LogFunc log);

}  // namespace hxlog
