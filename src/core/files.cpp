#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/encoding.h"

namespace core {

namespace {

constexpr const char* kLabelAttribute = "security.selinux";
constexpr int kMaxLinks = 40;
constexpr mode_t kPermissionBits = 07777;


// Closes a descriptor once, on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // The close error, 0 on success.
  int Close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Everything up to and including the last slash; "" for a bare name.
std::string_view DirPrefix(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The final target of a chain of symbolic links at `path`; `path` itself when it is no link or
// does not exist. The directory part is kept as written ("a/../b" is not shortened), so that a
// link among the directories is resolved by the system, not by text.
Result<std::string> ResolveLinks(std::string_view path) {
  std::string current(path);
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;
      return Fail("{}", ErrnoText(errno));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (hops == kMaxLinks) return Fail("{}", ErrnoText(ELOOP));
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
      if (n < 0) return Fail("{}", ErrnoText(errno));
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed under us and grew
    }
    if (!target.empty() && target.front() == '/') {
      current = std::move(target);
    } else {
      current = std::string(DirPrefix(current)) + target;
    }
  }
}

// The security label of an existing file, none when it has none or its file system keeps none.
Result<std::optional<std::string>> ReadLabel(const std::string& path) {
  for (;;) {
    const ssize_t size = ::lgetxattr(path.c_str(), kLabelAttribute, nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::optional<std::string>();
      return Fail("{}", ErrnoText(errno));
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), kLabelAttribute, value.data(), value.size());
    if (n < 0) {
      if (errno == ERANGE) continue;  // it grew between the two calls
      if (errno == ENODATA || errno == ENOTSUP) return std::optional<std::string>();
      return Fail("{}", ErrnoText(errno));
    }
    value.resize(static_cast<std::size_t>(n));
    return std::optional<std::string>(std::move(value));
  }
}

// Fills the temporary file through its descriptor.
using Producer = std::function<Status(int fd)>;

Status SafeWrite(std::string_view path, mode_t new_mode, const Producer& produce) {
  const auto fail = [&](std::string_view step, const std::string& reason) {
    return Fail("write {}: {}: {}", path, step, reason);
  };

  auto target = ResolveLinks(path);
  if (!target) return fail("resolve symbolic link", target.error().text());

  struct stat old;
  const bool exists = ::lstat(target->c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail("examine target", ErrnoText(errno));
  std::optional<std::string> label;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return fail("examine target", S_ISDIR(old.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
    auto read = ReadLabel(*target);
    if (!read) return fail("read security label", read.error().text());
    label = std::move(*read);
  }

  // ".NAME.tmp-" and 16 random hex digits beside the target; the name is cut so that the
  // temporary name stays within the usual 255-byte limit.
  const std::string_view dir = DirPrefix(*target);
  std::string_view name = std::string_view(*target).substr(dir.size());
  if (name.size() > 200) name = name.substr(0, 200);
  std::string temp;
  Fd fd;
  for (int attempt = 0; attempt < 8 && !fd.ok(); ++attempt) {
    auto random = RandomBytes(8);
    if (!random) return fail("create temporary file", random.error().text());
    temp = std::string(dir) + "." + std::string(name) + ".tmp-" + HexEncode(*random);
    fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.ok() && errno != EEXIST) return fail("create temporary file", ErrnoText(errno));
  }
  if (!fd.ok()) return fail("create temporary file", ErrnoText(EEXIST));

  // From here on every failure removes the temporary file.
  const auto abandon = [&](std::string_view step, const std::string& reason) {
    fd.Close();
    ::unlink(temp.c_str());
    return fail(step, reason);
  };

  if (auto produced = produce(fd.get()); !produced) return abandon("write temporary file", produced.error().text());

  // Owner before mode: a change of owner clears the set-id bits.
  struct stat mine;
  if (::fstat(fd.get(), &mine) != 0) return abandon("examine temporary file", ErrnoText(errno));
  if (exists && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) return abandon("set owner", ErrnoText(errno));
  }
  const mode_t mode = (exists ? old.st_mode : new_mode) & kPermissionBits;
  if (::fchmod(fd.get(), mode) != 0) return abandon("set mode", ErrnoText(errno));
  if (label && ::fsetxattr(fd.get(), kLabelAttribute, label->data(), label->size(), 0) != 0) {
    return abandon("set security label", ErrnoText(errno));
  }
  if (::fsync(fd.get()) != 0) return abandon("sync temporary file", ErrnoText(errno));
  if (const int error = fd.Close(); error != 0) return abandon("close temporary file", ErrnoText(error));
  if (::rename(temp.c_str(), target->c_str()) != 0) return abandon("rename over target", ErrnoText(errno));

  const std::string dir_path = dir.empty() ? std::string(".") : std::string(dir);
  Fd dir_fd(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) return fail("sync directory", ErrnoText(errno));
  // Some file systems cannot sync a directory; the rename is as safe as they make it.
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL) return fail("sync directory", ErrnoText(errno));
  return {};
}

Status FailFor(std::string_view op, std::string_view path, int error) {
  return Fail("{} {}: {}", op, path, ErrnoText(error));
}

// A descriptor for the file at `path` itself without opening its content; a symbolic link there
// is refused.
Result<int> OpenNoFollow(std::string_view op, const std::string& path, struct stat* st) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FailFor(op, path, errno).error());
  if (::fstat(fd, st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(FailFor(op, path, error).error());
  }
  if (S_ISLNK(st->st_mode)) {
    ::close(fd);
    return Fail("{} {}: is a symbolic link", op, path);
  }
  return fd;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return Fail("open {}: {}", path, ErrnoText(errno));
  std::string content;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("read {}: {}", path, ErrnoText(errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Status SafeWriteFile(std::string_view path, std::string_view content, mode_t new_mode) {
  return SafeWrite(path, new_mode, [&](int fd) -> Status {
    if (const int error = WriteAll(fd, content.data(), content.size()); error != 0) return Fail("{}", ErrnoText(error));
    return {};
  });
}

Status SafeCopyFile(std::string_view source, std::string_view destination, mode_t new_mode) {
  const std::string source_path(source);
  Fd in(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return Fail("write {}: open {}: {}", destination, source, ErrnoText(errno));
  return SafeWrite(destination, new_mode, [&](int fd) -> Status {
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer.get(), 1 << 16);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("read {}: {}", source, ErrnoText(errno));
      }
      if (n == 0) return {};
      if (const int error = WriteAll(fd, buffer.get(), static_cast<std::size_t>(n)); error != 0) {
        return Fail("{}", ErrnoText(error));
      }
    }
  });
}

mode_t CreationMask() {
  // The kernel shows the mask in the process status; setting it to read it back would race with
  // files other threads create meanwhile, so that is only the fallback.
  Fd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (fd.ok()) {
    std::string status;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) status.append(buffer, static_cast<std::size_t>(n));
    const std::size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      std::size_t i = at + 7;
      while (i < status.size() && (status[i] == '\t' || status[i] == ' ')) ++i;
      mode_t mask = 0;
      bool any = false;
      while (i < status.size() && status[i] >= '0' && status[i] <= '7') {
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(status[i] - '0'));
        ++i, any = true;
      }
      if (any) return mask;
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

Result<bool> CreateFileNoFollow(std::string_view path, mode_t mode, std::string_view content) {
  const std::string p(path);
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) {
    const int error = errno;
    if (error != EEXIST) return std::unexpected(FailFor("create", p, error).error());
    // An exclusive create never follows a link, so a link there shows up as "exists".
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(FailFor("create", p, errno).error());
    if (S_ISLNK(st.st_mode)) return Fail("create {}: is a symbolic link", p);
    return false;
  }
  const auto abandon = [&](int error) -> Result<bool> {
    fd.Close();
    ::unlink(p.c_str());
    return std::unexpected(FailFor("create", p, error).error());
  };
  if (const int error = WriteAll(fd.get(), content.data(), content.size()); error != 0) return abandon(error);
  if (::fchmod(fd.get(), mode & kPermissionBits) != 0) return abandon(errno);
  if (const int error = fd.Close(); error != 0) return abandon(error);
  return true;
}

Status MakeDirsNoFollow(std::string_view path, mode_t mode) {
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode)) return Fail("mkdir {}: is a symbolic link", p);
    return FailFor("mkdir", p, ENOTDIR);
  }
  if (errno != ENOENT) return FailFor("mkdir", p, errno);

  // Parents are ordinary directories on the way, links among them followed.
  std::string_view parent = path;
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  parent = DirPrefix(parent);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (!parent.empty() && parent != "/") {
    struct stat pst;
    if (::stat(std::string(parent).c_str(), &pst) != 0) {
      if (errno != ENOENT) return FailFor("mkdir", parent, errno);
      if (auto made = MakeDirsNoFollow(parent, mode); !made) return made;
    } else if (!S_ISDIR(pst.st_mode)) {
      return FailFor("mkdir", parent, ENOTDIR);
    }
  }

  if (::mkdir(p.c_str(), 0700) != 0) {
    const int error = errno;
    // Made by someone else meanwhile: fine when it is a directory.
    if (error == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (error == EEXIST && ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Fail("mkdir {}: is a symbolic link", p);
    }
    return FailFor("mkdir", p, error);
  }
  Fd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return FailFor("mkdir", p, errno);
  if (::fchmod(fd.get(), mode & kPermissionBits) != 0) return FailFor("chmod", p, errno);
  return {};
}

Status ChownNoFollow(std::string_view path, uid_t uid, gid_t gid) {
  const std::string p(path);
  struct stat st;
  auto fd = OpenNoFollow("chown", p, &st);
  if (!fd) return std::unexpected(fd.error());
  Fd owned(*fd);
  if (::fchownat(owned.get(), "", uid, gid, AT_EMPTY_PATH) != 0) return FailFor("chown", p, errno);
  return {};
}

Status ChmodNoFollow(std::string_view path, mode_t mode) {
  const std::string p(path);
  struct stat st;
  auto fd = OpenNoFollow("chmod", p, &st);
  if (!fd) return std::unexpected(fd.error());
  Fd owned(*fd);
  // A path-only descriptor cannot take a mode directly; its entry under /proc reaches the very
  // file it was opened on.
  const std::string via_proc = "/proc/self/fd/" + std::to_string(owned.get());
  if (::chmod(via_proc.c_str(), mode & kPermissionBits) != 0) return FailFor("chmod", p, errno);
  return {};
}

}  // namespace core
