/*
 * Examines the path itself with lstat and, for a link, its directory with stat, and turns the
 * first failed condition into an error. The answer holds for the moment of the call, so ask right
 * before following the link.
 */
#include "updater/safe_link.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace zib {

core::Status CheckLinkSafe(std::string_view path) {
  std::string p(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return core::Fail("examine {}: {}", p, core::ErrnoText(errno));
  }
  if (!S_ISLNK(st.st_mode)) return {};
  if (st.st_uid != 0) return core::Fail("untrusted symbolic link {}: owned by uid {}", p, st.st_uid);
  auto slash = p.find_last_of('/');
  // "etc/a" gives "etc", "/a" gives "/" and "a" gives ".".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  struct stat ds {};
  if (::stat(dir.c_str(), &ds) != 0) return core::Fail("examine {}: {}", dir, core::ErrnoText(errno));
  if (ds.st_uid != 0) {
    return core::Fail("untrusted symbolic link {}: directory owned by uid {}", p, ds.st_uid);
  }
  if (ds.st_mode & (S_IWGRP | S_IWOTH)) {
    return core::Fail("untrusted symbolic link {}: directory writable by group or others", p);
  }
  return {};
}

}  // namespace zib
