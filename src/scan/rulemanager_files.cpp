/*
 * Provides the file work under the rule installers: sorted listings, content comparison, and
 * copies that keep owner, bits and times. CopyEntry decides by the type of the opened source: a
 * regular file goes through CopyFile, a directory is listed with ListNames and copied by
 * recursion. Both ways end in Attributes, which works on an open descriptor rather than a path.
 * Errors come back as values with the path and the system's reason in them.
 */
#include "scan/rulemanager_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace rulemanager::files {

namespace {

// Owns one descriptor and closes it on every way out of a function. A negative value from a failed
// open may be held too and is not closed. Copying is forbidden because two owners would close the
// same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, char* buf, size_t size) {
  // One read may return less than asked before the end of the file, so the loop goes on until the
  // buffer is full or read returns 0. SameContent needs this: otherwise two equal files could give
  // pieces of different length.
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buf + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

core::Result<std::vector<std::string>> ListNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return core::Fail("open {}: {}", dir, core::ErrnoText(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it has
  // to be zero before the loop. It is saved before closedir, which may change it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return core::Fail("readdir {}: {}", dir, core::ErrnoText(err));
  std::sort(names.begin(), names.end());
  return names;
}

bool SameContent(const std::string& a, const std::string& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (fa.get() < 0 || fb.get() < 0) return false;
  struct stat sa {}, sb {};
  if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
  if (sa.st_size != sb.st_size) return false;
  // Two files of 150000 bytes are compared in pieces of 65536, 65536 and 18928 bytes, and a fourth
  // round that reads 0 from both ends with true. Unequal lengths in a round mean that a file
  // changed size after the fstat.
  static constexpr size_t kPiece = 64 * 1024;
  std::array<char, kPiece> ba, bb;
  for (;;) {
    const ssize_t na = ReadFull(fa.get(), ba.data(), kPiece);
    const ssize_t nb = ReadFull(fb.get(), bb.data(), kPiece);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
  }
}

namespace {

core::Status Errno(std::string_view what, const std::string& path, int err) {
  return core::Fail("{} {}: {}", what, path, core::ErrnoText(err));
}

// Owner, bits and times of `st` on the open file, under the options.
core::Status Attributes(int fd, const struct stat& st, CopyOptions options, const std::string& target) {
  // The owner is set before the bits because chown can clear the set-user-ID and set-group-ID
  // bits. The times come last, after all writing, which would otherwise move them.
  const uid_t uid = options.root_owned ? 0 : st.st_uid;
  if (::fchown(fd, uid, st.st_gid) != 0) return Errno("chown", target, errno);
  if (::fchmod(fd, CopyMode(st.st_mode, options)) != 0) return Errno("chmod", target, errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(fd, times) != 0) return Errno("set times of", target, errno);
  return {};
}

core::Status CopyFile(int src, const struct stat& st, const std::string& target,
                      CopyOptions options) {
  // For "/etc/a/b.xml" the temporary name is "/etc/a/.b.xml.zib-XXXXXX". It has to be in the
  // target's own directory, since rename replaces a file in one step only within one file system.
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = dir + "/." + base + ".zib-XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) return Errno("create temporary file for", target, errno);
  // Callers build the status from errno before this runs, so the unlink cannot disturb the
  // reported reason.
  auto fail = [&](core::Status st) {
    ::unlink(temp.c_str());
    return st;
  };
  static constexpr size_t kPiece = 64 * 1024;
  std::array<char, kPiece> buf;
  for (;;) {
    const ssize_t n = ::read(src, buf.data(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Errno("read", target, errno));
    }
    if (n == 0) break;
    // write may take only part of the buffer; the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(Errno("write", target, errno));
      }
      done += w;
    }
  }
  if (auto a = Attributes(out.get(), st, options, target); !a) return fail(a);
  // The data is forced to disk before the rename, so that a crash cannot leave the target's name
  // on a file whose content was never stored.
  if (::fsync(out.get()) != 0) return fail(Errno("sync", target, errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(Errno("rename", target, errno));
  return {};
}

}  // namespace

core::Status CopyEntry(const std::string& source, const std::string& target, CopyOptions options) {
  // With O_NOFOLLOW a symbolic link as the last path component fails with ELOOP, which is turned
  // into the refusal below. The type is then taken from the descriptor, so it belongs to the very
  // file that was opened.
  Fd src(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (src.get() < 0) {
    if (errno == ELOOP) return core::Fail("copy {}: not a regular file or directory", source);
    return Errno("open", source, errno);
  }
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return Errno("stat", source, errno);
  if (S_ISREG(st.st_mode)) {
    // The descriptor was opened without blocking only so that a pipe cannot stall the open.
    ::fcntl(src.get(), F_SETFL, 0);
    return CopyFile(src.get(), st, target, options);
  }
  if (!S_ISDIR(st.st_mode)) return core::Fail("copy {}: not a regular file or directory", source);
  struct stat tst {};
  if (::lstat(target.c_str(), &tst) == 0 && !S_ISDIR(tst.st_mode)) {
    if (::unlink(target.c_str()) != 0) return Errno("remove", target, errno);
  }
  // The new directory is private to its owner until the tree is filled. An existing one is
  // accepted, which is what merges the trees.
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) return Errno("mkdir", target, errno);
  auto names = ListNames(source);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    if (auto c = CopyEntry(source + "/" + name, target + "/" + name, options); !c) return c;
  }
  // Done after the entries are in place: adding them changes the directory's modification time,
  // and the source's bits may not permit writing.
  Fd dir(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return Errno("open", target, errno);
  return Attributes(dir.get(), st, options, target);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace rulemanager::files
