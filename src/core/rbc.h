// The revertible writer: configuration files of outside programs and the settings file are
// changed through it, so that every file changed in a run can be restored at once.
//
// Backups: before each change the file's current content is copied to
// "/var/quv/rbc" + PATH + "/" + BASE + "." + STAMP, where BASE is the text after the path's last
// slash and STAMP the 14-digit local time of the settable clock (yyyymmddhhmmss). Directories are
// made 0700, backup files 0600. A backup that would take a name already in use in the same second
// gets ".1", ".2", ... ".9", then ".91" ... ".99", ".991" and so on appended, so that name order
// stays time order. After each backup the directory keeps the 10 entries last in name order; the
// backup a revert of this writer still needs is never among those removed (an older entry goes
// instead).
//
// A revert brings a path back to what it was before this writer's first change of it: the content
// of that first backup with the file's mode, owner and group of then (a file removed in between
// is created anew), or no file at all when there was none. So changing a file twice, or changing and then removing
// it, and reverting gives the bytes it had before the run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"

namespace rbc {

// Root of the backup store: each file's backups live in a directory named by its full path.
inline constexpr const char* kBackupRoot = core::paths::kRevertibleBackups;
// How many entries a file's backup directory keeps.
inline constexpr std::size_t kBackupsKept = 10;

struct Writer {
  // Path of a written file -> path of its newest backup (a path that does not exist when the file
  // did not exist before that change).
  std::map<std::string, std::string> RBCFilesChanged;
  // Path of a removed file -> path of its backup.
  std::map<std::string, std::string> RBCFilesRemoved;

  // Backs the file up, writes the content through the safe write (a new file gets exactly `mode`,
  // an existing one keeps its mode unless `write_mode` says otherwise, and its owner and
  // extended attributes), records the change. Any error is returned and then nothing is
  // recorded; a failed write leaves the old file as it was and removes the backup it made, so
  // that it pushes none of the kept ones out. A symbolic link at `path` is followed only when
  // core::CheckLinkSafe trusts it; else nothing is backed up or written.
  core::Status RBC(const std::string& path, std::string_view content, mode_t mode,
                   core::WriteMode write_mode = {});
  // Backs the file up, removes it, records the removal. A missing file gives the remove error and
  // records nothing (and keeps no backup).
  core::Status RBCRemove(const std::string& path);
  // Restores one recorded file (see above); a path neither map holds gives
  // "no known change to path". A backup that cannot be read is returned as the error and leaves
  // the file as it is.
  core::Status RBCRevert(const std::string& path);
  // Restores every recorded path, each once, whatever failed before; the error lists every failure
  // as "PATH:CAUSE", separated by ", ". The maps are kept, so a second call restores again.
  core::Status RBCRevertAll();

 private:
  // A path as a backup step found it.
  struct Before {
    bool existed = false;
    std::string backup;  // the backup's path (made only when the file existed)
    mode_t mode = 0;     // the file's permission bits, owner and group, when it existed
    uid_t uid = 0;
    gid_t gid = 0;
  };
  // Each path as it was before this writer's first change of it.
  std::map<std::string, Before> originals_;

  core::Result<Before> MakeBackup(const std::string& path);
  // After a change went through: records the path's first state and prunes its backups.
  void KeepBackup(const std::string& path, const Before& before);
  // After a change failed: removes the backup made for it.
  static void DropBackup(const Before& before);
};

}  // namespace rbc
