/*
 * Brings the feed's databases from the staging directory into the scanner's data directory. The
 * install creates the target, makes the checked rules root the working directory, and passes each
 * name of a fixed table through move, owner and mode; a name that is not staged is skipped, while
 * a failed step ends the install. It then hands over to the check of the optional databases, which
 * looks at the target directory and not at the staging one. The owner and mode helpers return a
 * reason as text, empty on success, and act on an open descriptor, so the file that was opened is
 * the one changed.
 */
#include "updater/vulnfeed.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "core/exec.h"
#include "updater/paths.h"
#include "updater/update_archive.h"
#include "updater/vulsconfig.h"

namespace zib {

// The install looks for these names alone, so a staged file with another name stays where it is.
// The size is repeated in the header's declaration and must change with the list.
const char* const kFeedDatabases[15] = {
    "vuls.db",          "aix_apar.db",          "solaris_cpu.db",   "cve.sqlite3",
    "gost.sqlite3",     "oval.sqlite3",         "wsusscn2.cab",     "go-exploitdb.sqlite3",
    "go-msfdb.sqlite3", "go-kev.sqlite3",       "go-cti.sqlite3",   "go-exploitdb.db",
    "go-msfdb.db",      "go-kev.db",            "go-cti.db"};

namespace {

// The file itself through a descriptor; a symbolic link is refused.
core::Result<Fd> OpenNoFollow(const char* path) {
  // O_NOFOLLOW covers the last path component only. O_NONBLOCK keeps the open from waiting when a
  // named pipe lies there, and O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() >= 0) return fd;
  // ELOOP is what the open reports when O_NOFOLLOW meets a link, so it gets a plainer reason than
  // the system's text.
  if (errno == ELOOP) return core::Fail("is a symbolic link");
  return core::Fail("{}", core::ErrnoText(errno));
}

// mkdir -p with each new directory 0755; the reason of the first failure.
core::Status MakeDirs(const std::string& path) {
  // The search starts at 1 to pass the leading slash. "/var/lib/vuls" gives "/var", "/var/lib"
  // and, once no slash is found, the whole path, after which the loop ends.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return core::Fail("{}", core::ErrnoText(errno));
    }
    if (slash == std::string::npos) break;
  }
  // mkdir also reports EEXIST for something that is not a directory, so the finished path is
  // looked at once more. stat follows links, so a link to a directory is accepted.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::Fail("{}", core::ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return core::Fail("{}", core::ErrnoText(ENOTDIR));
  return {};
}

}  // namespace

// Splits "user:group" at the first colon and resolves both names before the file is opened, so an
// unknown name changes nothing. Without a colon, or with nothing after it, just the user is
// changed.
std::string ChownNoFollowReason(const char* path, const char* user_group) {
  std::string spec = user_group;
  auto colon = spec.find(':');
  std::string user = spec.substr(0, colon);
  std::string group_name = colon == std::string::npos ? "" : spec.substr(colon + 1);
  passwd* pw = ::getpwnam(user.c_str());
  struct group* gr = group_name.empty() ? nullptr : ::getgrnam(group_name.c_str());
  if (pw == nullptr || (!group_name.empty() && gr == nullptr)) {
    return fmt::format("invalid user: '{}'", spec);
  }
  auto fd = OpenNoFollow(path);
  if (!fd) return fd.error().text();
  // A group of -1 tells fchown to leave the file's group as it is.
  if (::fchown(fd->get(), pw->pw_uid, gr ? gr->gr_gid : static_cast<gid_t>(-1)) != 0) {
    return core::ErrnoText(errno);
  }
  return "";
}

// fchmod sets the mode exactly, since the process's creation mask does not apply to it.
std::string ChmodNoFollowReason(const char* path, mode_t mode) {
  auto fd = OpenNoFollow(path);
  if (!fd) return fd.error().text();
  if (::fchmod(fd->get(), mode) != 0) return core::ErrnoText(errno);
  return "";
}

core::Status installVulnerabilityFeedArtifacts(protocol::Interaction& context) {
  if (auto s = MakeDirs(paths::kVulsDir); !s) {
    return core::Fail("mkdir {}: {}", paths::kVulsDir, s.error().text());
  }
  // The staged files are reached through the checked rules root, never through its path.
  auto root = OpenRulesRoot(paths::kRulesRoot);
  if (!root) return std::unexpected(root.error());
  // mv is a separate process that cannot be handed the descriptor as a directory, so it inherits
  // the working directory and resolves the relative name from there.
  if (::fchdir(root->get()) != 0) return core::Fail("chdir {}: {}", paths::kRulesRoot, core::ErrnoText(errno));
  int moved = 0;
  for (const char* name : kFeedDatabases) {
    // The relative name is the one examined and moved; `source` serves the error message only.
    std::string relative = fmt::format("{}/{}", paths::kFeedDirName, name);
    std::string source = fmt::format("{}/{}", paths::kFeedStaging, name);
    std::string destination = fmt::format("{}/{}", paths::kVulsDir, name);
    struct stat st {};
    // Only regular files move: a link is skipped like a directory.
    if (::fstatat(root->get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      continue;
    }
    // -f replaces a database left by an earlier feed without asking.
    auto run = exec::Exec({{paths::kMv, "-f", relative, destination}});
    if (!exec::Succeeded(run)) {
      // A failure with exit code 0 has no status of the command to explain it, so the run's own
      // error is preferred; otherwise the command's error output is the reason.
      std::string why = run.ExitCode == 0 && run.Err ? run.Err->text() : run.StderrOrNil();
      return core::Fail("mv {} {}: {}", source, destination, why);
    }
    // A moved file brings along the owner and mode it had in staging, so both are set after the
    // move.
    if (auto why = ChownNoFollowReason(destination.c_str(), "vuls:vuls"); !why.empty()) {
      return core::Fail("chown {}: {}", destination, why);
    }
    if (auto why = ChmodNoFollowReason(destination.c_str(), 0644); !why.empty()) {
      return core::Fail("chmod {}: {}", destination, why);
    }
    ++moved;
  }
  // One file out of the fifteen is enough to go on; none at all means the staging directory held
  // nothing usable.
  if (moved == 0) {
    return core::Fail("no feed database files under {} (empty extract or unexpected archive layout)",
                      paths::kFeedStaging);
  }
  context.Log(0, fmt::format("vulnerability-feed: moved {} file(s) into {}", moved, paths::kVulsDir));
  return finalizeVulnerabilityFeedStaging(context);
}

core::Status finalizeVulnerabilityFeedStaging(protocol::Interaction& context) {
  struct Optional {
    const char* name;
    const char* missing;
  };
  static constexpr Optional kOptional[] = {
      {"aix_apar.db", "vulnerability-feed: aix_apar.db not in archive (AIX scanning requires feed "
                      "with AIX data or manual placement)"},
      {"solaris_cpu.db", "vulnerability-feed: solaris_cpu.db not in archive (Solaris scanning "
                         "requires feed with Solaris data or manual placement)"}};
  for (const auto& db : kOptional) {
    std::string path = fmt::format("{}/{}", paths::kVulsDir, db.name);
    struct stat st {};
    // lstat sees a link itself. Its size is the length of its target's path, so it passes the two
    // tests below and is then refused by ChmodNoFollowReason.
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        context.Log(0, db.missing);
        // Ends the whole check, not just this entry: with aix_apar.db missing, solaris_cpu.db is
        // neither examined nor logged.
        return {};
      }
      return core::Fail("stat {}: {}", path, core::ErrnoText(errno));
    }
    if (S_ISDIR(st.st_mode)) return core::Fail("{} is a directory", path);
    if (st.st_size == 0) return core::Fail("{} is empty", path);
    if (auto why = ChmodNoFollowReason(path.c_str(), 0644); !why.empty()) {
      return core::Fail("chmod {}: {}", path, why);
    }
    context.Log(0, fmt::format("vulnerability-feed: {} staged at {} ({} bytes)", db.name, path,
                               static_cast<long long>(st.st_size)));
  }
  return {};
}

void vulsConfigToml(protocol::Interaction& context) {
  if (auto s = vulsconfig::DeployManagedToml(); !s) {
    context.Log(0, "error:vulsconfig:" + s.error().text());
  }
}

}  // namespace zib
