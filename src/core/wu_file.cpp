#include "core/wu_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/encoding.h"
#include "core/files.h"
#include "core/path.h"

namespace wu_file {
namespace {


// Files these helpers create without a mode of their own.
mode_t DefaultMode() { return 0666 & ~core::CreationMask(); }

core::Status BackupWhenPresent(const std::string& path) {
  if (!FileExists(path)) return {};
  if (auto made = FileBackupCreate(path); !made) return std::unexpected(made.error());
  return {};
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool FileIsEmpty(const std::string& path) {
  // Non-blocking, so that a named pipe does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool empty = ::fstat(fd, &st) == 0 && st.st_size == 0;
  ::close(fd);
  return empty;
}

core::Result<std::string> FileReadBytes(const std::string& path) { return core::ReadFile(path); }

core::Result<std::string> FileReadString(const std::string& path) { return core::ReadFile(path); }

core::LinesRead FileReadStrings(const std::string& path) {
  return core::ReadFileLines(path, core::LineLimit{core::kDefaultMaxLine, core::OverLong::kFail});
}

core::Status FileWriteBytes(std::string_view content, const std::string& path, mode_t mode) {
  if (auto backed = BackupWhenPresent(path); !backed) return backed;
  return core::SafeWriteFile(path, content, mode & ~core::CreationMask());
}

core::Status FileWriteStrings(const std::vector<std::string>& lines, const std::string& path, bool allow_empty,
                              bool newline, bool backup) {
  (void)allow_empty;
  if (backup) {
    if (auto backed = BackupWhenPresent(path); !backed) return backed;
  }
  std::string content;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0 && newline) content += '\n';
    content += lines[i];
  }
  // The safe write leaves the old file whole on failure, so there is nothing to restore.
  return core::SafeWriteFile(path, content, DefaultMode());
}

core::Status FileWriteString(std::string_view text, const std::string& path, bool allow_empty, bool newline,
                             bool backup) {
  return FileWriteStrings({std::string(text)}, path, allow_empty, newline, backup);
}

core::Status FileCopy(const std::string& source, const std::string& destination, bool backup) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return core::Fail("open {}: {}", source, core::ErrnoText(errno));
  if (backup) {
    if (auto backed = BackupWhenPresent(destination); !backed) return backed;
  }
  return core::SafeCopyFile(source, destination, st.st_mode & 0777);
}

core::Status FileTouch(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return core::Fail("open {}: {}", path, core::ErrnoText(errno));
  ::close(fd);
  return {};
}

core::Result<std::string> FileMD5(const std::string& path) { return core::Md5File(path); }

MD5Comparison FileCompareMD5(const std::string& first, const std::string& second) {
  if (!FileExists(first) || !FileExists(second)) return {false, false};
  const auto a = FileMD5(first);
  const auto b = FileMD5(second);
  return {a && b && *a == *b, true};
}

core::Result<std::string> FileBackupCreate(const std::string& path) {
  (void)path;
  return std::string();
}

core::Result<std::vector<std::string>> FileBackupsGet(const std::string& path) {
  const std::string dir = core::Join({kLegacyBackupRoot, path});
  std::vector<std::string> backups;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      backups.push_back(dir + "/" + std::string(name));
    }
    ::closedir(d);
  }
  if (backups.empty()) return core::Fail("File {} does not have any backups", path);
  std::sort(backups.begin(), backups.end());
  return backups;
}

core::Status FileRevert(const std::string& path) {
  auto backups = FileBackupsGet(path);
  if (!backups) return std::unexpected(backups.error());
  for (auto backup = backups->rbegin(); backup != backups->rend(); ++backup) {
    if (FileCopy(*backup, path, false)) return {};
  }
  return core::Fail("Failed to revert file: {}", path);
}

}  // namespace wu_file
