// Writing files without ever losing the old content, and owner and mode work that refuses to
// follow a symbolic link.
//
// Errors name the operation, the path the caller gave, and the system's reason:
// "write /etc/x.conf: write temporary file: no space left on device", "chown /var/a: is a
// symbolic link".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// The whole content of a file; "open PATH: reason" or "read PATH: reason" on failure.
Result<std::string> ReadFile(const std::string& path);

// Whether the file exists, can be read and holds exactly these bytes: writers use it to leave a
// file that would not change untouched (same inode and times, nothing for a second run to do).
bool FileHolds(const std::string& path, std::string_view bytes);

// Reads a file in a directory another user can write: opened without following a symbolic link
// at the path and without blocking, regular files only ("open P: not a regular file"), so a
// planted link or FIFO neither redirects the read nor hangs it.
Result<std::string> ReadRegularFileNoFollow(const std::string& path);

// --- Which symbolic links root may follow ---
//
// The product runs as root among directories that other users own (site trees, service users'
// homes, /tmp). A symbolic link planted there would make root write wherever it points. A link at
// the last element of a path is followed only when nobody but root could have put it there: the
// link itself is owned by root, and the directory that holds it is owned by root and writable by
// no one else (no group or other write bit, sticky or not; a POSIX ACL that lets a user write
// shows as the group write bit). The product's own links, in root's directories, pass.
//
// Success when nothing or no symbolic link is at `path` (nothing is examined beyond the link:
// where it points does not matter here). Otherwise one of
// "untrusted symbolic link PATH: owned by uid 1000",
// "untrusted symbolic link PATH: directory owned by uid 1000",
// "untrusted symbolic link PATH: directory writable by group or others",
// or "examine PATH: reason". Because only root can change an entry of a directory that passes,
// the answer cannot change between the check and the use. Every writer that follows a link at
// the last element as root calls this first.
Status CheckLinkSafe(std::string_view path);

// --- The safe write ---

// The permission bits the new content gets.
struct WriteMode {
  enum class Kind {
    kKeep,   // an existing file's bits; a new file's `new_mode`
    kExact,  // exactly `bits`, also over an existing file
    kClear,  // as kKeep, less the bits in `bits`
  };
  Kind kind = Kind::kKeep;
  mode_t bits = 0;

  static constexpr WriteMode Keep() { return {}; }
  static constexpr WriteMode Exact(mode_t mode) { return {Kind::kExact, mode & 07777}; }
  static constexpr WriteMode Clear(mode_t mask) { return {Kind::kClear, mask & 07777}; }

  // The bits for a file whose current bits are `old` (exists false: a new file).
  constexpr mode_t Resolve(bool exists, mode_t old, mode_t new_mode) const {
    const mode_t base = (exists ? old : new_mode) & 07777;
    switch (kind) {
      case Kind::kExact: return bits;
      case Kind::kClear: return base & ~bits & 07777;
      case Kind::kKeep: break;
    }
    return base;
  }
};

// Replaces the whole content of the file at `path` so that, until the new content is on disk,
// the old content stays as it was:
// 1. A symbolic link at `path` is followed, link by link, to its final target (a relative link
//    from the directory that holds it); the target is written and the links stay links. Each
//    link on the way must pass CheckLinkSafe, else nothing is written ("resolve symbolic link"
//    step). A chain of more than 40 links fails.
// 2. When the target exists it must be a regular file; the new file takes over its owner and
//    group and every extended attribute it has (POSIX ACLs, file capabilities, user.*,
//    trusted.*, "security.selinux"). A new file gets the process's owner.
// 3. Permission bits: as `mode` says (WriteMode above; by default an existing file's bits,
//    set-id and sticky bits included, and exactly `new_mode` for a new file, the process's
//    file-creation mask not applied). An ACL carried over is brought in line with these bits.
// 4. The content goes into a new temporary file beside the target, named unpredictably and
//    created exclusively with mode 0600; it gets the owner, the attributes and the bits (never
//    wider than the final bits on the way), is synced to disk, and is renamed over the target;
//    then the directory is synced.
// A failure at any step before the rename leaves the old file untouched and removes the
// temporary file; the error names the step. A failure to sync the directory after the rename is
// reported as well, although the new content is then in place. Hard links to the old file keep
// the old content.
Status SafeWriteFile(std::string_view path, std::string_view content, mode_t new_mode,
                     WriteMode mode = {});

// The same with the content of the file `source` (read in pieces), written to `destination`.
Status SafeCopyFile(std::string_view source, std::string_view destination, mode_t new_mode,
                    WriteMode mode = {});

// The process's file-creation mask, read without changing it, for callers whose new files are to
// get a mode "before the mask" (0666 & ~CreationMask()).
mode_t CreationMask();

// --- No-follow forms ---
//
// For work as root inside directories that another user owns, where that user could put a
// symbolic link in place of a file to redirect the change: each refuses a symbolic link at the
// last element of the path ("is a symbolic link") and acts on the file itself through a
// descriptor, never by a second lookup of the path. Links in the directories leading to it are
// followed as usual.

// Creates a regular file with exactly `mode` holding `content` when nothing is at `path`, and
// gives true. Anything other than a symbolic link already there is left as it is (false). A
// content that cannot be written whole removes the new file again.
Result<bool> CreateFileNoFollow(std::string_view path, mode_t mode, std::string_view content = {});

// Creates the directory and its missing parents, each new one with exactly `mode`. An existing
// directory at `path` is left as it is; anything else there fails.
Status MakeDirsNoFollow(std::string_view path, mode_t mode);

// Changes the owner and group; (uid_t)-1 or (gid_t)-1 leaves that one as it is.
Status ChownNoFollow(std::string_view path, uid_t uid, gid_t gid);

// Sets exactly the permission bits `mode` (set-id and sticky bits included).
Status ChmodNoFollow(std::string_view path, mode_t mode);

}  // namespace core
