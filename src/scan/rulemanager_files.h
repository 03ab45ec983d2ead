// Directory listings and file comparison for the rule installers.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace rulemanager::files {

// The names of a directory's entries in byte order, without "." and ".."; "open DIR: reason".
core::Result<std::vector<std::string>> ListNames(const std::string& dir);

// True when both paths name regular files that can be read and hold the same bytes. The sizes
// are compared first; the contents are then read side by side in pieces, never whole.
bool SameContent(const std::string& a, const std::string& b);

// True when something (a link included) is at the path.
bool Exists(const std::string& path);

// How CopyEntry sets owner and bits.
struct CopyOptions {
  // Owner root, the source's group, the source's bits without group and world write: for
  // programs that root runs.
  bool root_owned = false;
};

// The bits a copy gets from source bits under the options.
inline mode_t CopyMode(mode_t source_bits, CopyOptions options) {
  return (source_bits & 07777) & (options.root_owned ? ~mode_t{022} : ~mode_t{0});
}

// Copies a regular file or a directory tree to `target`, keeping modes, owners and times, as
// "cp -a" would. A regular file goes into a new file beside the target that is renamed over it,
// so a reader sees the old or the new content and a symbolic link at the target is replaced,
// never written through. A directory is merged into one at the target (a link or file there is
// replaced by a new directory). A symbolic link, device, pipe or socket in the source is refused
// ("copy SRC: not a regular file or directory"); the first error ends the copy.
core::Status CopyEntry(const std::string& source, const std::string& target,
                       CopyOptions options = {});

}  // namespace rulemanager::files
