// The product's directories and files, their owners and modes, and the legacy file names.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "updater/paths.h"
#include "updater/preflight.h"

namespace preflight {
namespace {

// Call this straight after the failed system call: it reads errno when it is called, and a library
// call in between could change it.
core::Status Errno(std::string_view op, const std::string& path) {
  return core::Fail("{} {}: {}", op, path, core::ErrnoText(errno));
}

struct UserIds {
  uid_t uid;
  gid_t gid;
};

// The strings in entry point into buffer, so only the numeric ids leave the function. ERANGE means
// the buffer is too small; it doubles from 16384 bytes to 32768 and onward until the entry fits.
core::Result<UserIds> LookupUser(const char* name) {
  struct passwd entry {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  int err;
  while ((err = ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &result)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (err != 0) return core::Fail("user: lookup username {}: {}", name, core::ErrnoText(err));
  // getpwnam_r reports a missing user as success with a null result, so this check must come
  // before result is read.
  if (result == nullptr) return core::Fail("user: unknown user {}", name);
  return UserIds{result->pw_uid, result->pw_gid};
}

// Owner and exact mode. A symbolic link at the path is followed only when the link rule trusts
// it; otherwise the change is made on the file itself through a descriptor.
core::Status Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (auto safe = core::CheckLinkSafe(path); !safe) return core::WrapFail(safe.error(), "chown " + path);
    if (::chown(path.c_str(), uid, gid) != 0) return Errno("chown", path);
    if (::chmod(path.c_str(), mode) != 0) return Errno("chmod", path);
    return {};
  }
  if (auto s = core::ChownNoFollow(path, uid, gid); !s) return s;
  return core::ChmodNoFollow(path, mode);
}

// True for a dangling link too, since lstat looks at the link itself. False covers every lstat
// error, not just a missing path.
bool Examinable(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

core::Status CreateRows(const std::vector<Row>& rows, std::string_view content) {
  for (const auto& row : rows) {
    // Whatever is there is left whole: content, owner and mode stay, unlike in preDirectories,
    // which sets owner and mode again on each run.
    if (Examinable(row.Path)) continue;
    auto created = core::CreateFileNoFollow(row.Path, row.Mode, content);
    if (!created) return std::unexpected(created.error());
    if (auto s = Own(row.Path, row.Uid, row.Gid, row.Mode); !s) return s;
  }
  return {};
}

// A current file that holds nothing of its own: missing, empty, or the "null" laid before.
bool Replaceable(const std::string& path) {
  struct stat st {};
  // Only a path known to be missing counts. After another error, such as denied access, the file
  // may hold data, so it is kept.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  // The size is tested first, so only four-byte files are read. "null" followed by a line feed has
  // five bytes and is kept.
  if (st.st_size != 4) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4];
  bool null = ::read(fd, buf, 4) == 4 && std::string_view(buf, 4) == "null";
  ::close(fd);
  return null;
}

}  // namespace

core::Result<Ids> getUidGid() {
  auto root = LookupUser("root");
  if (!root) return std::unexpected(root.error());
  auto product = LookupUser(zib::paths::kProductUser);
  if (!product) return std::unexpected(product.error());
  return Ids{root->uid, root->gid, product->uid, product->gid};
}

// Parents stand before their children, as /var/quv/data/rules before /var/quv/data/rules/modsec,
// so preDirectories gives a parent its own mode before it creates anything below it. Keep that
// order when adding a row.
std::vector<Row> DirectoryRows(const Ids& ids) {
  const uid_t r = ids.RootUid, v = ids.ProductUid;
  const gid_t rg = ids.RootGid, vg = ids.ProductGid;
  return {
      {"/var/quv", 0755, r, rg},
      {"/var/quv/data", 0755, v, rg},
      {"/var/quv/data/download", 0744, r, rg},
      {"/var/quv/data/index", 0744, r, rg},
      {"/var/quv/data/rules", 0744, r, rg},
      {"/var/quv/data/templates", 0744, r, rg},
      {"/var/quv/data/appinv", 0744, r, rg},
      {"/var/quv/data/rules/modsec", 0744, r, rg},
      {"/var/quv/updates", 0744, r, rg},
      {"/var/quv/etc", 0744, v, vg},
      {"/var/quv/rbc", 0744, r, rg},
      {"/var/quv/log", 0755, v, rg},
      {"/etc/xog", 0755, v, vg},
  };
}

// The config row alone belongs to the product user, and its 0640 shuts out users outside the
// group.
std::vector<Row> FileRows(const Ids& ids) {
  const uid_t r = ids.RootUid, v = ids.ProductUid;
  const gid_t rg = ids.RootGid, vg = ids.ProductGid;
  return {
      {"/var/quv/etc/banner", 0644, r, rg},
      {"/var/quv/etc/config", 0640, v, vg},
      {"/var/quv/etc/denylist", 0644, r, rg},
      {"/var/quv/etc/accesslist", 0644, r, rg},
      {"/var/quv/etc/custom-domain-blocks.json", 0644, r, rg},
  };
}

std::vector<Row> JSONRows(const Ids& ids) {
  const uid_t r = ids.RootUid;
  const gid_t rg = ids.RootGid;
  return {
      {"/var/quv/etc/accesslist.json", 0644, r, rg},
      {"/var/quv/etc/blocklist.json", 0644, r, rg},
      {"/var/quv/etc/config.json", 0644, r, rg},
      {"/var/quv/etc/denylist.json", 0644, r, rg},
      {"/var/quv/etc/domain_denylist.json", 0644, r, rg},
      {"/var/quv/etc/rules.json", 0644, r, rg},
      {"/var/quv/etc/waf-config.json", 0644, r, rg},
      {"/var/quv/etc/quv-update-servers.json", 0644, r, rg},
      {"/var/quv/data/blocklist.json", 0600, r, rg},
  };
}

// The first four current names are laid by FileRows and JSONRows, so they are replaceable while
// still empty or "null". geo-denylist.json has no row; in this upkeep it comes into being only
// through its rename.
std::vector<Rename> RenamePairs() {
  return {
      {"/var/quv/etc/whitelist", "/var/quv/etc/accesslist"},
      {"/var/quv/etc/blacklist", "/var/quv/etc/denylist"},
      {"/var/quv/etc/whitelist.json", "/var/quv/etc/accesslist.json"},
      {"/var/quv/etc/blacklist.json", "/var/quv/etc/denylist.json"},
      {"/var/quv/etc/geo-blacklist.json", "/var/quv/etc/geo-denylist.json"},
  };
}

core::Status preDirectories(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    if (!Examinable(row.Path)) {
      if (auto s = core::MakeDirsNoFollow(row.Path, row.Mode); !s) return s;
    }
    if (auto s = Own(row.Path, row.Uid, row.Gid, row.Mode); !s) return s;
  }
  return {};
}

core::Status preFiles(const std::vector<Row>& rows) { return CreateRows(rows, ""); }

core::Status preFilesJSON(const std::vector<Row>& rows) { return CreateRows(rows, "null"); }

core::Status preRenames(const std::vector<Rename>& pairs) {
  for (const auto& pair : pairs) {
    struct stat st {};
    if (::lstat(pair.Legacy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The moved file keeps its own owner and mode; the rows are not applied to it again.
    if (!Replaceable(pair.Current)) continue;
    // rename replaces the directory entry itself; it never follows a link at either name.
    if (::rename(pair.Legacy.c_str(), pair.Current.c_str()) != 0) {
      return core::Fail("rename {} {}: {}", pair.Legacy, pair.Current, core::ErrnoText(errno));
    }
  }
  return {};
}

// Renames come last because they may replace what the earlier steps laid. With a filled whitelist
// and no accesslist, preFiles lays an empty accesslist, Replaceable accepts its size of 0, and
// whitelist takes its place. After an error the finished steps stay as they are.
core::Status PathsZIB() {
  auto ids = getUidGid();
  if (!ids) return std::unexpected(ids.error());
  if (auto s = preDirectories(DirectoryRows(*ids)); !s) return s;
  if (auto s = preFiles(FileRows(*ids)); !s) return s;
  if (auto s = preFilesJSON(JSONRows(*ids)); !s) return s;
  return preRenames(RenamePairs());
}

}  // namespace preflight
