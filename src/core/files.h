// Writing files without ever losing the old content, and owner and mode work that refuses to
// follow a symbolic link.
//
// Errors name the operation, the path the caller gave, and the system's reason:
// "write /etc/x.conf: write temporary file: No space left on device", "chown /var/a: is a
// symbolic link".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// The whole content of a file; "open PATH: reason" or "read PATH: reason" on failure.
Result<std::string> ReadFile(const std::string& path);

// --- The safe write ---
//
// Replaces the whole content of the file at `path` so that, until the new content is on disk,
// the old content stays as it was:
// 1. A symbolic link at `path` is followed, link by link, to its final target (a relative link
//    from the directory that holds it); the target is written and the links stay links. A chain
//    of more than 40 links fails.
// 2. When the target exists it must be a regular file; the new file takes over its permission
//    bits (set-id and sticky bits included), its owner and group, and its "security.selinux"
//    extended attribute when it has one. A new file gets exactly `new_mode` (the process's
//    file-creation mask is not applied) and the process's owner.
// 3. The content goes into a new temporary file beside the target, named unpredictably and
//    created exclusively with mode 0600; it gets the owner, mode and label, is synced to disk,
//    and is renamed over the target; then the directory is synced.
// A failure at any step before the rename leaves the old file untouched and removes the
// temporary file; the error names the step. A failure to sync the directory after the rename is
// reported as well, although the new content is then in place. Hard links to the old file keep
// the old content.
Status SafeWriteFile(std::string_view path, std::string_view content, mode_t new_mode);

// The same with the content of the file `source` (read in pieces), written to `destination`.
Status SafeCopyFile(std::string_view source, std::string_view destination, mode_t new_mode);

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
