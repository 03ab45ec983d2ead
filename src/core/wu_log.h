// The common library's log writer: one line per message into a file, under a lock. Components
// keep one each; a writer that was given no file drops every message.
#pragma once

#include <mutex>
#include <utility>
#include <string>
#include <string_view>

namespace wu_log {

// A line reads "[2024-03-05 14:02:09]", two blanks, the package name, a blank, the level in
// decimal, a blank, the message and a line feed; the time is local, from the settable clock.
struct TWULog {
  std::mutex mu;
  std::string PackageName;  // written into each line
  std::string FilePath;
  int FileHandle = -1;  // the open file, -1 when none; owned, closed by the destructor
  int DebugLvl = 0;
  std::string RotationDirectory;

  TWULog() = default;
  explicit TWULog(std::string package_name) : PackageName(std::move(package_name)) {}
  ~TWULog();
  TWULog(const TWULog&) = delete;
  TWULog& operator=(const TWULog&) = delete;

  // Under the lock: when FilePath is not empty and FileHandle is open, appends one line (a write
  // error is ignored); otherwise nothing happens. Safe from several threads at once.
  void Write(int level, std::string_view text);
  // The same as Write.
  void Log(int level, std::string_view text);
};

}  // namespace wu_log
