#include "core/rbc.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/path.h"

namespace rbc {
namespace {


// The names in a directory, in byte order; an unreadable directory gives none (pruning and name
// choice then act on what they know).
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The suffix of the n-th extra backup in one second (n >= 1): "1" ... "9", then "91" ... "99",
// "991" ... and so on; each one sorts after the one before it, and the plain name before them all.
std::string SuffixFor(unsigned n) {
  const unsigned nines = (n - 1) / 9;
  return std::string(nines, '9') + static_cast<char>('0' + (n - 9 * nines));
}

// The inverse of SuffixFor; 0 for a text it never gives.
unsigned SuffixNumber(std::string_view suffix) {
  if (suffix.empty() || suffix.size() > 1000) return 0;
  for (std::size_t i = 0; i + 1 < suffix.size(); ++i) {
    if (suffix[i] != '9') return 0;
  }
  const char last = suffix.back();
  if (last < '1' || last > '9') return 0;
  return static_cast<unsigned>(9 * (suffix.size() - 1)) + static_cast<unsigned>(last - '0');
}

// A backup name after every backup named for the same second.
std::string FreshName(const std::vector<std::string>& names, const std::string& stem) {
  bool taken = false;
  unsigned highest = 0;
  for (const std::string& name : names) {
    if (name == stem) {
      taken = true;
    } else if (name.size() > stem.size() + 1 && name.starts_with(stem) && name[stem.size()] == '.') {
      if (const unsigned n = SuffixNumber(std::string_view(name).substr(stem.size() + 1)); n > 0) {
        taken = true;
        highest = std::max(highest, n);
      }
    }
  }
  if (!taken) return stem;
  return stem + "." + SuffixFor(highest + 1);
}

// Keeps the last kBackupsKept names of the directory; names in `keep` stay whatever their place.
void Prune(const std::string& dir, const std::set<std::string>& keep) {
  const std::vector<std::string> names = ListNames(dir);
  std::size_t excess = names.size() > kBackupsKept ? names.size() - kBackupsKept : 0;
  for (const std::string& name : names) {
    if (excess == 0) break;
    if (keep.contains(name)) continue;
    ::remove(core::Join({dir, name}).c_str());
    --excess;
  }
}

}  // namespace

core::Result<Writer::Before> Writer::MakeBackup(const std::string& path) {
  // The backup reads through a link at the path, and a revert writes that content back: both
  // only where the link rule trusts the link.
  if (auto safe = core::CheckLinkSafe(path); !safe) return std::unexpected(safe.error());
  Before before;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    before.existed = true;
    before.mode = st.st_mode & 07777;
    before.uid = st.st_uid;
    before.gid = st.st_gid;
  } else if (errno != ENOENT) {
    return core::Fail("stat {}: {}", path, core::ErrnoText(errno));
  }

  const std::string dir = core::Join({kBackupRoot, path});
  if (auto made = core::MakeDirsNoFollow(dir, 0700); !made) return std::unexpected(made.error());

  // The name is chosen fresh even when nothing is copied, so that the recorded path of a file
  // that did not exist never names another change's backup.
  const std::string stem = core::Base(path) + "." + core::FormatTime(core::Now(), core::TimeLayout::kStamp);
  before.backup = core::Join({dir, FreshName(ListNames(dir), stem)});
  if (!before.existed) return before;

  auto content = core::ReadFile(path);
  if (!content) return std::unexpected(content.error());
  if (auto written = core::SafeWriteFile(before.backup, *content, 0600); !written) {
    return std::unexpected(written.error());
  }
  return before;
}

void Writer::KeepBackup(const std::string& path, const Before& before) {
  // Only the first change counts: later backups hold content this writer made itself.
  originals_.try_emplace(path, before);
  if (!before.existed) return;
  const std::string dir = core::Dir(before.backup);
  std::set<std::string> keep = {core::Base(before.backup)};
  for (const auto& [changed, original] : originals_) {
    if (original.existed && core::Dir(original.backup) == dir) keep.insert(core::Base(original.backup));
  }
  Prune(dir, keep);
}

void Writer::DropBackup(const Before& before) {
  if (before.existed) ::unlink(before.backup.c_str());
}

core::Status Writer::RBC(const std::string& path, std::string_view content, mode_t mode,
                         core::WriteMode write_mode) {
  auto before = MakeBackup(path);
  if (!before) return std::unexpected(before.error());
  if (auto written = core::SafeWriteFile(path, content, mode, write_mode); !written) {
    // A failed write must not push a useful backup out of the ones kept.
    DropBackup(*before);
    return written;
  }
  RBCFilesChanged[path] = before->backup;
  KeepBackup(path, *before);
  return {};
}

core::Status Writer::RBCRemove(const std::string& path) {
  auto before = MakeBackup(path);
  if (!before) return std::unexpected(before.error());
  if (::remove(path.c_str()) != 0) {
    const int error = errno;
    DropBackup(*before);
    return core::Fail("remove {}: {}", path, core::ErrnoText(error));
  }
  RBCFilesRemoved[path] = before->backup;
  KeepBackup(path, *before);
  return {};
}

core::Status Writer::RBCRevert(const std::string& path) {
  const auto changed = RBCFilesChanged.find(path);
  const auto removed = RBCFilesRemoved.find(path);
  if (changed == RBCFilesChanged.end() && removed == RBCFilesRemoved.end()) {
    return core::Fail("no known change to path");
  }

  const auto known = originals_.find(path);
  if (known == originals_.end()) {
    // An entry this writer did not make: its recorded backup is all there is to go by.
    auto content = core::ReadFile(changed != RBCFilesChanged.end() ? changed->second : removed->second);
    if (!content) return std::unexpected(content.error());
    return core::SafeWriteFile(path, *content, 0600);
  }

  const Before& original = known->second;
  if (!original.existed) {
    if (::remove(path.c_str()) != 0 && errno != ENOENT) return core::Fail("remove {}: {}", path, core::ErrnoText(errno));
    return {};
  }
  auto content = core::ReadFile(original.backup);
  if (!content) return std::unexpected(content.error());
  if (auto written = core::SafeWriteFile(path, *content, original.mode, core::WriteMode::Exact(original.mode));
      !written) {
    return written;
  }
  // A file removed (or replaced) in the run comes back new, owned by this process: the old owner
  // comes back too. The write has checked every link on the way. A change of owner clears the
  // set-id bits, so the mode is set again after it.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::Fail("stat {}: {}", path, core::ErrnoText(errno));
  if (st.st_uid != original.uid || st.st_gid != original.gid) {
    if (::chown(path.c_str(), original.uid, original.gid) != 0) {
      return core::Fail("chown {}: {}", path, core::ErrnoText(errno));
    }
    if (::chmod(path.c_str(), original.mode) != 0) return core::Fail("chmod {}: {}", path, core::ErrnoText(errno));
  }
  return {};
}

core::Status Writer::RBCRevertAll() {
  std::string failures;
  const auto revert = [&](const std::string& path) {
    if (auto reverted = RBCRevert(path); !reverted) {
      if (!failures.empty()) failures += ", ";
      failures += path + ":" + reverted.error().text();
    }
  };
  for (const auto& [path, backup] : RBCFilesChanged) revert(path);
  // A path both changed and removed goes back to the same state either way: once is enough.
  for (const auto& [path, backup] : RBCFilesRemoved) {
    if (!RBCFilesChanged.contains(path)) revert(path);
  }
  if (failures.empty()) return {};
  return core::Fail(std::move(failures));
}

}  // namespace rbc
