/*
 * Tests a downloaded archive and puts one directory from it in place under the rules root. Extract
 * has the compression tool check the file, then StagedUnpack locks the root, unpacks into a
 * staging directory inside it, lets Walk check the wanted tree and has Switch trade it for the
 * live one. A failure before Switch leaves the live tree as it was. The lock belongs to the root's
 * open descriptor and so lasts until StagedUnpack returns; the working directory is moved to the
 * root and stays there.
 */
#include "updater/update_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/exec.h"
#include "updater/paths.h"
#include "updater/update.h"

namespace zib {
namespace {

// These prefixes must match the name templates in StagedUnpack and Switch, because the removal of
// leftovers finds them by prefix.
constexpr const char* kStagingPrefix = ".unpack-";
constexpr const char* kAsidePrefix = ".old-";
// Ends the walk through links that point at each other, such as a to b and b to a. Linux gives up
// after 40 links as well.
constexpr int kMaxLinkExpansions = 40;

// The names of a directory, without "." and "..". The descriptor stays open and positioned.
core::Result<std::vector<std::pair<std::string, unsigned char>>> ListDir(int dirfd) {
  // Opening "." gives a descriptor with its own read position. A dup would share the position with
  // `dirfd`, and a second listing would start where the first one ended.
  int copy = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return core::Fail("open directory: {}", core::ErrnoText(errno));
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    // Saved first, since close may change errno.
    int err = errno;
    ::close(copy);
    return core::Fail("read directory: {}", core::ErrnoText(err));
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  // readdir returns null both at the end and on an error, and errno alone tells them apart. It is
  // cleared again after each entry because the loop body may set it.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return core::Fail("read directory: {}", core::ErrnoText(err));
  return names;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    // Empty segments are skipped, so "a//b/" gives "a" and "b", and an empty path gives no parts.
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// Whether the link at `link_dir`/... (components below the key's directory) with `target` resolves
// inside the key's directory: each component is followed as the kernel would, links in the tree
// included, and the walk may never climb above the key's directory nor meet an absolute link.
bool LinkStaysInside(int keyfd, std::vector<std::string> stack, std::string_view target) {
  // `stack` starts as the directory that holds the link. With a/b, the target "../../x" takes off
  // both names and ends at x, which is inside; "../../../x" finds the stack empty at its third
  // ".." and is refused.
  if (target.empty() || target.front() == '/') return false;
  std::deque<std::string> todo;
  for (auto& part : SplitPath(target)) todo.push_back(std::move(part));
  int expansions = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(std::move(part));
    struct stat st {};
    std::string here = JoinPath(stack);
    // A name that is missing or is no link is kept as an ordinary component, so a link to a
    // missing name inside the tree passes.
    if (::fstatat(keyfd, here.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
      continue;
    }
    if (++expansions > kMaxLinkExpansions) return false;
    std::string next(4096, '\0');
    ssize_t n = ::readlinkat(keyfd, here.c_str(), next.data(), next.size());
    // A target that fills the whole buffer may have been cut short, so it is refused along with
    // read errors.
    if (n <= 0 || static_cast<std::size_t>(n) >= next.size()) return false;
    next.resize(static_cast<std::size_t>(n));
    if (next.front() == '/') return false;
    // A link's target is relative to the directory that holds it, so the link's own name comes off
    // first. For a/l pointing to "../c" with "d" still to do, the stack becomes a and the list
    // "..", "c", "d", which ends at c/d.
    stack.pop_back();
    auto parts = SplitPath(next);
    todo.insert(todo.begin(), parts.begin(), parts.end());
  }
  return true;
}

// Checks the unpacked key directory: no device, FIFO or socket, no link that is absolute or leads
// out of it; modes cut to 0755 at most. `shown` is the entry's name as logged.
class Walk {
 public:
  Walk(protocol::Interaction& context, const std::string& archive, int keyfd)
      : context_(context), archive_(archive), keyfd_(keyfd) {}

  // Goes depth first and stops at the first refusal, which is logged once where it is found. `rel`
  // is the path of `dirfd` below the key's directory; LinkStaysInside needs it as its starting
  // point.
  bool Dir(int dirfd, std::vector<std::string>& rel, const std::string& shown) {
    auto names = ListDir(dirfd);
    if (!names) return Refuse(shown);
    for (const auto& [name, type] : *names) {
      (void)type;
      std::string entry_shown = shown + "/" + name;
      struct stat st {};
      // The entry itself is examined, not what a link points to, and the type from the listing
      // isn't relied on.
      if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Refuse(entry_shown);
      if (S_ISLNK(st.st_mode)) {
        std::string target(4096, '\0');
        ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return Refuse(entry_shown);
        target.resize(static_cast<std::size_t>(n));
        if (!LinkStaysInside(keyfd_, rel, target)) return Refuse(entry_shown);
        // Links must not reach the mode change below, as fchmodat without flags would change the
        // file they point to.
        continue;
      }
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return Refuse(entry_shown);
      // The mask is 07022: setuid, setgid, sticky and write access for group and others. So 04775
      // becomes 0755 and 0664 becomes 0644, while 0644 is left untouched.
      if ((st.st_mode & 07777 & ~0755) != 0 &&
          ::fchmodat(dirfd, name.c_str(), st.st_mode & 0755, 0) != 0) {
        return Refuse(entry_shown);
      }
      if (S_ISDIR(st.st_mode)) {
        Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) return Refuse(entry_shown);
        rel.push_back(name);
        bool ok = Dir(sub.get(), rel, entry_shown);
        // Puts `rel` back for the next entry of this directory; otherwise its links would be
        // judged from the wrong place.
        rel.pop_back();
        if (!ok) return false;
      }
    }
    return true;
  }

  // Returns false so that a caller can log and leave in one statement.
  bool Refuse(const std::string& shown) {
    context_.Log(0, fmt::format("error:download:{}:test:refused {}", archive_, shown));
    return false;
  }

 private:
  // Nothing here is owned: the caller keeps the context, the archive name and the descriptor alive
  // for as long as the walk runs.
  protocol::Interaction& context_;
  const std::string& archive_;
  int keyfd_;
};

// Puts the new tree (`name` in `stagefd`) in place of the live one (`name` in `rootfd`). The old
// tree ends up in the staging directory or is removed.
core::Status Switch(int stagefd, int rootfd, const std::string& name) {
  // The exchange leaves no moment without a live tree. The old one lands under the staging name,
  // where StagedUnpack's Cleanup removes it.
  if (::renameat2(stagefd, name.c_str(), rootfd, name.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno == ENOENT) {
    struct stat st {};
    // ENOENT may mean either name is missing. A plain move follows only if the live one is, which
    // is the first installation.
    if (::fstatat(rootfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      if (::renameat(stagefd, name.c_str(), rootfd, name.c_str()) == 0) return {};
      return core::Fail("move in: {}", core::ErrnoText(errno));
    }
  }
  // Where the exchange is refused: the old tree aside, the new one in, the old one back on failure.
  // A unique name in the rules root (the working directory by now), only root writes there.
  char aside[] = ".old-XXXXXX";
  // Only the unique name is wanted. The file is deleted again because a directory can't be renamed
  // onto a file.
  int made = ::mkstemp(aside);
  if (made >= 0) {
    ::close(made);
    (void)::unlinkat(rootfd, aside, 0);
    if (::renameat(rootfd, name.c_str(), rootfd, aside) == 0) {
      if (::renameat(stagefd, name.c_str(), rootfd, name.c_str()) == 0) {
        (void)RemoveTreeAt(rootfd, aside);
        return {};
      }
      // The move back may overwrite errno, and the report should give the reason the new tree
      // could not be moved in.
      int err = errno;
      (void)::renameat(rootfd, aside, rootfd, name.c_str());
      return core::Fail("move in: {}", core::ErrnoText(err));
    }
  }
  // An old tree that cannot move at all (an overlayfs lower directory) goes first.
  if (auto s = RemoveTreeAt(rootfd, name); !s) return s;
  // The old tree is gone on this path, so a failure here has nothing to put back.
  if (::renameat(stagefd, name.c_str(), rootfd, name.c_str()) == 0) return {};
  return core::Fail("move in: {}", core::ErrnoText(errno));
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

core::Result<Fd> OpenRulesRoot(const char* path) {
  // An existing directory is fine. mkdir creates just the last component, so the parent must
  // exist.
  if (::mkdir(path, 0755) != 0 && errno != EEXIST) {
    return core::Fail("unsafe rules directory: {}", core::ErrnoText(errno));
  }
  // The checks below run on the opened descriptor, so they hold for the very directory that is
  // used later, even if the name changes. A link as the last component is refused.
  Fd fd(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return core::Fail("unsafe rules directory: {}", core::ErrnoText(errno));
  struct stat st {};
  // The directory must belong to root and be writable by no one else: 0755 passes, 0775 does not,
  // since 0775 & 022 leaves 020.
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & 022) != 0) {
    return core::Fail("unsafe rules directory");
  }
  return fd;
}

// Deletes a file, link or whole tree without following links. A missing name counts as success, so
// callers may use it for something that has already been moved away.
core::Status RemoveTreeAt(int dirfd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return core::Fail("remove {}: {}", name, core::ErrnoText(errno));
  }
  if (S_ISDIR(st.st_mode)) {
    Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() < 0) return core::Fail("remove {}: {}", name, core::ErrnoText(errno));
    auto names = ListDir(sub.get());
    if (!names) return core::WrapFail(names.error(), "remove " + name);
    for (const auto& [entry, type] : *names) {
      // A known type spares a stat per file. Directories and entries of unknown type go to the
      // recursive call, and so does a failed unlink, which is tried again there and reported.
      if (type != DT_DIR && type != DT_UNKNOWN) {
        if (::unlinkat(sub.get(), entry.c_str(), 0) == 0 || errno == ENOENT) continue;
      }
      if (auto s = RemoveTreeAt(sub.get(), entry); !s) return s;
    }
    // Works only once the directory is empty, so it comes after the entries; the first entry that
    // can't be removed has already ended the call.
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return core::Fail("remove {}: {}", name, core::ErrnoText(errno));
    }
    return {};
  }
  if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
    return core::Fail("remove {}: {}", name, core::ErrnoText(errno));
  }
  return {};
}

core::Status StagedUnpack(protocol::Interaction& context, const UnpackRequest& request,
                          const char* rules_root) {
  const std::string& archive = request.archive;
  // The result holds one fixed text; the causes that are known in detail go to the log before it
  // is returned.
  auto failed = [] { return core::Fail("failed to extract archive"); };
  auto root = OpenRulesRoot(rules_root);
  if (!root) {
    context.Log(0, fmt::format("error:download:{}:test:unsafe rules directory", archive));
    return failed();
  }
  // A second run (cron's and the installer's may overlap) waits here.
  while (::flock(root->get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  // Leftovers of a run that was killed.
  if (auto names = ListDir(root->get())) {
    for (const auto& [name, type] : *names) {
      // The lock is held by now, so these names can't be the staging directory of another run that
      // is still at work.
      if (name.starts_with(kStagingPrefix) || name.starts_with(kAsidePrefix)) {
        (void)RemoveTreeAt(root->get(), name);
      }
    }
  }
  // The rest of the run works in the rules root.
  if (::fchdir(root->get()) != 0) {
    context.Log(0, fmt::format("error:download:{}:test:chdir: {}", archive, core::ErrnoText(errno)));
    return failed();
  }
  char staging_name[] = ".unpack-XXXXXX";
  // The template is a relative name, so this depends on the change to the rules root above.
  // Staging inside the root also keeps the final rename on one filesystem in the usual case.
  if (::mkdtemp(staging_name) == nullptr) {
    context.Log(0, fmt::format("error:download:{}:test:staging: {}", archive, core::ErrnoText(errno)));
    return failed();
  }
  const std::string staging = staging_name;
  // Removes the staging directory on every return from here on, including the old tree after an
  // exchange. It is declared after `root`, so the descriptor is still open when it runs.
  struct Cleanup {
    int rootfd;
    const std::string& name;
    ~Cleanup() { (void)RemoveTreeAt(rootfd, name); }
  } cleanup{root->get(), staging};
  Fd stagefd(::openat(root->get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (stagefd.get() < 0) return failed();

  exec::Command tar = {paths::kTar};
  tar.insert(tar.end(), request.decompress.begin(), request.decompress.end());
  // The working directory has changed, so the archive's path must be absolute, while `staging` is
  // meant relative to the root. The two options keep tar from taking owners from the archive and
  // make it apply the umask to the modes.
  tar.insert(tar.end(), {"-x", "-f", archive, "-C", staging, "--no-same-owner",
                         "--no-same-permissions"});
  auto run = exec::Exec({tar});
  if (!exec::Succeeded(run)) {
    // Exit code 0 with an error means tar did not start, so the runner's text is logged in place
    // of tar's own output.
    std::string why = run.ExitCode == 0 && run.Err ? run.Err->text() : run.StderrOrNil();
    context.Log(0, fmt::format("error:download:{}:test:{}", archive, why));
    return failed();
  }

  auto names = ListDir(stagefd.get());
  if (!names) return failed();
  bool found = false;
  for (const auto& [name, type] : *names) {
    struct stat st {};
    // Only the top-level directory with the wanted name is used. Other entries are logged and
    // disappear with the staging directory, and so does a plain file of that name, which leaves
    // `found` false.
    if (name == request.target && ::fstatat(stagefd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) {
        context.Log(0, fmt::format("error:download:{}:test:refused {}", archive, name));
        return failed();
      }
      if (S_ISDIR(st.st_mode)) {
        found = true;
        continue;
      }
    }
    context.Log(0, fmt::format("error:download:{}:dropped:{}", archive, name));
  }
  if (!found) {
    context.Log(0, fmt::format("error:download:{}:test:no {} directory", archive, request.target));
    // Extract sets this for the vulnerability feed alone: an archive without its directory then
    // puts an empty one in place, where a rule set would fail.
    if (!request.empty_when_missing) return failed();
    (void)RemoveTreeAt(stagefd.get(), request.target);
    // Needs the name to be free, which is why a plain file that may hold it is removed first.
    if (::mkdirat(stagefd.get(), request.target.c_str(), 0755) != 0) return failed();
  } else {
    struct stat st {};
    // Walk looks at the entries below the key's directory and not at the directory itself, so its
    // own mode is cut here in the same way.
    if (::fstatat(stagefd.get(), request.target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_mode & 07777 & ~0755) != 0) {
      (void)::fchmodat(stagefd.get(), request.target.c_str(), st.st_mode & 0755, 0);
    }
    Fd keyfd(::openat(stagefd.get(), request.target.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (keyfd.get() < 0) return failed();
    Walk walk(context, archive, keyfd.get());
    std::vector<std::string> rel;
    // The check must finish before Switch, since from then on the tree is live.
    if (!walk.Dir(keyfd.get(), rel, request.target)) return failed();
  }

  if (auto s = Switch(stagefd.get(), root->get(), request.target); !s) {
    context.Log(0, fmt::format("error:download:{}:test:{}", archive, s.error().text()));
    return failed();
  }
  return {};
}

namespace {

// Test, then the staged unpack; `test` and `decompress` by the archive's kind.
void Extract(protocol::Interaction& context, updateResult& result, const std::string& key,
             const std::string& archive, exec::Command test, std::vector<std::string> decompress) {
  // The test reads the whole compressed file, so a damaged or truncated archive is found before
  // the rules root is touched.
  test.push_back(archive);
  auto run = exec::Exec({test});
  if (!exec::Succeeded(run)) {
    std::string why = run.ExitCode == 0 && run.Err ? run.Err->text() : run.StderrOrNil();
    result.Error = core::Error(fmt::format("error:download:{}:test:{}", archive, why));
    return;
  }
  bool feed = key == "vulnerability-feed";
  // The key doubles as the directory expected in the archive, so "ossec" needs a top-level
  // "ossec"; the feed has a directory name of its own.
  UnpackRequest request{archive, feed ? paths::kFeedDirName : key, std::move(decompress), feed};
  if (auto s = StagedUnpack(context, request, paths::kRulesRoot); !s) result.Error = s.error();
}

}  // namespace

void extractBZ2(protocol::Interaction& context, updateResult& result, const std::string& key,
                const std::string& archive) {
  Extract(context, result, key, archive, {"bunzip2", "-t"}, {"-j"});
}

void extractZSTD(protocol::Interaction& context, updateResult& result, const std::string& key,
                 const std::string& archive) {
  // tar is told the decompressor by name here, while bzip2 has the short option "-j".
  Extract(context, result, key, archive, {"zstd", "-t"}, {"-I", "zstd"});
}

}  // namespace zib
