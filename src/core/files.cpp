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
#include <vector>

#include <fmt/format.h>

#include "core/encoding.h"

namespace core {

namespace {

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

// Why the link at `path`, whose own status is `link`, may not be followed; none when it may.
std::optional<std::string> LinkDistrust(const std::string& path, const struct stat& link) {
  if (link.st_uid != 0) return fmt::format("owned by uid {}", link.st_uid);
  const std::string_view dir = DirPrefix(path);
  const std::string dir_path = dir.empty() ? std::string(".") : std::string(dir);
  struct stat st;
  if (::stat(dir_path.c_str(), &st) != 0) return fmt::format("examine directory: {}", ErrnoText(errno));
  if (st.st_uid != 0) return fmt::format("directory owned by uid {}", st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("directory writable by group or others");
  return std::nullopt;
}

// The final target of a chain of symbolic links at `path`; `path` itself when it is no link or
// does not exist. The directory part is kept as written ("a/../b" is not shortened), so that a
// link among the directories is resolved by the system, not by text. Every link on the way must
// pass the link rule.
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
    if (auto distrust = LinkDistrust(current, st)) {
      return Fail("untrusted symbolic link {}: {}", current, *distrust);
    }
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

struct Attribute {
  std::string name, value;
};

// Every extended attribute of an existing file; none where its file system keeps none.
Result<std::vector<Attribute>> ReadAttributes(const std::string& path) {
  std::string names;
  for (;;) {
    const ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<Attribute>();
      return Fail("{}", ErrnoText(errno));
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
    if (n < 0) {
      if (errno == ERANGE) continue;  // a name was added between the two calls
      return Fail("{}", ErrnoText(errno));
    }
    names.resize(static_cast<std::size_t>(n));
    break;
  }
  std::vector<Attribute> attributes;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    Attribute attribute{names.substr(at, end - at), {}};
    at = end == std::string::npos ? names.size() : end + 1;
    if (attribute.name.empty()) continue;
    for (;;) {
      const ssize_t size = ::lgetxattr(path.c_str(), attribute.name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break;  // removed meanwhile
      if (size < 0) return Fail("{}: {}", attribute.name, ErrnoText(errno));
      attribute.value.resize(static_cast<std::size_t>(size));
      const ssize_t n = ::lgetxattr(path.c_str(), attribute.name.c_str(), attribute.value.data(),
                                    attribute.value.size());
      if (n < 0 && errno == ERANGE) continue;  // it grew between the two calls
      if (n < 0 && errno == ENODATA) break;
      if (n < 0) return Fail("{}: {}", attribute.name, ErrnoText(errno));
      attribute.value.resize(static_cast<std::size_t>(n));
      attributes.push_back(std::move(attribute));
      break;
    }
  }
  return attributes;
}

// The POSIX access ACL as the kernel stores it: a version word, then entries of tag, permission
// (16 bits each) and id (32 bits), little-endian.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
constexpr unsigned kAclUserObj = 0x01, kAclGroupObj = 0x04, kAclMask = 0x10, kAclOther = 0x20;

// The ACL with its owner, group-class and other entries set from `mode`, as chmod would leave
// them; so that setting it never grants, even for a moment, more than the final bits do.
std::string AclForMode(std::string acl, mode_t mode) {
  if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0) return acl;
  const auto tag_at = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(acl[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(acl[at + 1])) << 8;
  };
  bool has_mask = false;
  for (std::size_t at = kAclHeader; at < acl.size(); at += kAclEntry) has_mask |= tag_at(at) == kAclMask;
  for (std::size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
    const unsigned tag = tag_at(at);
    int shift = -1;
    if (tag == kAclUserObj) shift = 6;
    if (tag == (has_mask ? kAclMask : kAclGroupObj)) shift = 3;
    if (tag == kAclOther) shift = 0;
    if (shift < 0) continue;
    acl[at + 2] = static_cast<char>((mode >> shift) & 7);
    acl[at + 3] = 0;
  }
  return acl;
}

// Fills the temporary file through its descriptor.
using Producer = std::function<Status(int fd)>;

Status SafeWrite(std::string_view path, mode_t new_mode, WriteMode write_mode, const Producer& produce) {
  const auto fail = [&](std::string_view step, const std::string& reason) {
    return Fail("write {}: {}: {}", path, step, reason);
  };

  auto target = ResolveLinks(path);
  if (!target) return fail("resolve symbolic link", target.error().text());

  struct stat old {};
  const bool exists = ::lstat(target->c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail("examine target", ErrnoText(errno));
  std::vector<Attribute> attributes;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return fail("examine target", S_ISDIR(old.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
    auto read = ReadAttributes(*target);
    if (!read) return fail("read extended attributes", read.error().text());
    attributes = std::move(*read);
  }
  const mode_t mode = write_mode.Resolve(exists, old.st_mode, new_mode);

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

  // Owner first: a change of owner clears set-id bits and file capabilities. Then the final bits
  // (narrower than 0600 where asked), the attributes, and the bits once more, as setting an ACL
  // may have touched them.
  struct stat mine;
  if (::fstat(fd.get(), &mine) != 0) return abandon("examine temporary file", ErrnoText(errno));
  if (exists && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) return abandon("set owner", ErrnoText(errno));
  }
  if (::fchmod(fd.get(), mode) != 0) return abandon("set mode", ErrnoText(errno));
  bool old_has_acl = false;
  for (const Attribute& attribute : attributes) {
    std::string value = attribute.value;
    if (attribute.name == kAccessAcl) {
      old_has_acl = true;
      value = AclForMode(std::move(value), mode);
    }
    if (::fsetxattr(fd.get(), attribute.name.c_str(), value.data(), value.size(), 0) != 0) {
      return abandon("set extended attribute " + attribute.name, ErrnoText(errno));
    }
  }
  // A default ACL of the directory gave the temporary file an ACL that the old file did not have.
  if (exists && !old_has_acl && ::fremovexattr(fd.get(), kAccessAcl) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    return abandon("set extended attribute " + std::string(kAccessAcl), ErrnoText(errno));
  }
  if (::fchmod(fd.get(), mode) != 0) return abandon("set mode", ErrnoText(errno));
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

bool FileHolds(const std::string& path, std::string_view bytes) {
  auto present = ReadFile(path);
  return present && *present == bytes;
}

Status CheckLinkSafe(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return FailFor("examine", p, errno);
  }
  if (!S_ISLNK(st.st_mode)) return {};
  if (auto distrust = LinkDistrust(p, st)) return Fail("untrusted symbolic link {}: {}", p, *distrust);
  return {};
}

Status SafeWriteFile(std::string_view path, std::string_view content, mode_t new_mode, WriteMode mode) {
  return SafeWrite(path, new_mode, mode, [&](int fd) -> Status {
    if (const int error = WriteAll(fd, content.data(), content.size()); error != 0) return Fail("{}", ErrnoText(error));
    return {};
  });
}

Status SafeCopyFile(std::string_view source, std::string_view destination, mode_t new_mode,
                    WriteMode mode) {
  const std::string source_path(source);
  Fd in(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return Fail("write {}: open {}: {}", destination, source, ErrnoText(errno));
  return SafeWrite(destination, new_mode, mode, [&](int fd) -> Status {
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

Result<std::string> ReadRegularFileNoFollow(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail("open {}: not a regular file", path);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return Fail("read {}: {}", path, ErrnoText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace core
