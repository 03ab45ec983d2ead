/*
 * Reads and writes the small files kept for each agent group: firewall mapping and policies,
 * address white list, audit policy, retention and nightly updates. Loaders that return a plain
 * value fall back to a default when a file is absent or unreadable; those that return a status
 * pair the default with the error. WriteSharedFile works inside one opened directory and swaps a
 * finished temporary file into place, so a reader meets either the old content or the new.
 */
#include "hids/c_ossec_group_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/path.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "core/wu_file.h"

namespace c_ossec {

namespace {

// A file read from an open descriptor: regular files only.
core::Result<std::string> ReadRegular(int fd, const std::string& path) {
  // Takes over the descriptor and closes it on every path. A negative one is reported through
  // errno, so the call must follow the failed open directly.
  if (fd < 0) return core::Fail("open {}: {}", path, core::ErrnoText(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return core::Fail("open {}: not a regular file", path);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return core::Fail("read {}: {}", path, core::ErrnoText(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Answers false only when the entry is surely absent: a dangling link, or a path that cannot be
// looked at, counts as present.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool PortNumber(std::string_view s) {
  auto n = core::ParseInt64(s);
  // The digit test turns down forms such as "+80" even where the number parser takes them.
  return n && !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         *n >= 1 && *n <= 65535;
}

}  // namespace

// An unreadable file or an unknown word in the first place moves on to the second, and iptables
// stands when neither gives a known word.
std::string LoadGroupFirewallMapping(const std::string& group) {
  if (group.empty() || group == "root") return "iptables";
  for (const std::string& p : {fmt::format("{}/{}/firewall_mapping", kAgentsRoot, group),
                               fmt::format("{}/{}/firewall_mapping", kSharedRoot, group)}) {
    auto text = core::ReadRegularFileNoFollow(p);
    if (!text) continue;
    auto t = core::TrimSpace(*text);
    if (t == "ipset" || t == "windows" || t == "iptables") return std::string(t);
  }
  return "iptables";
}

std::pair<std::string, std::vector<std::string>> readBypassListFile(const std::string& path) {
  auto text = core::ReadRegularFileNoFollow(path);
  if (!text) return {"on", {}};
  core::LineReader reader(*text, core::LineLimit{});
  std::string mode = "on";
  std::vector<std::string> ips;
  bool first = true;
  while (auto line = reader.Next()) {
    auto t = core::TrimSpace(*line);
    if (first) {
      first = false;
      if (t == "on" || t == "off") mode = std::string(t);
      continue;
    }
    if (!t.empty()) ips.emplace_back(t);
  }
  return {mode, ips};
}

std::pair<std::string, std::vector<std::string>> LoadGroupActiveResponseWhiteList(const std::string& group) {
  if (group.empty() || group == "root") return {"on", {}};
  for (const std::string& p : {fmt::format("{}/{}/active_response_white_list", kAgentsRoot, group),
                               fmt::format("{}/{}/active_response_white_list", kSharedRoot, group)}) {
    // The first file that exists decides, even if it then cannot be read and yields the default;
    // the mapping loader above goes on to the second place instead.
    if (Exists(p)) return readBypassListFile(p);
  }
  return {"on", {}};
}

std::string groupAuditdPolicyGet(const std::string& shared_dir) {
  auto text = core::ReadRegularFileNoFollow(shared_dir + "/auth_logging_active");
  if (!text) return "";
  // Only the text before the first comma counts, in any case: "ON, x" gives "on". Anything but on
  // or off gives the empty string, the same as no file.
  auto head = core::Cut(core::TrimSpace(*text), ",").before;
  std::string v(core::TrimSpace(head));
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "on" || v == "off" ? v : "";
}

// "30 days" gives yes, 30 and days, with the count kept as text. A text that is not two words
// means off without an error, while two words with an unknown unit mean off with one.
std::pair<TRetentionPolicy, core::Status> NewRPFromFile(const std::string& path) {
  const TRetentionPolicy off{"no", "", "days"};
  auto text = core::ReadRegularFileNoFollow(path);
  if (!text) return {off, std::unexpected(text.error())};
  auto t = core::TrimSpace(*text);
  if (t == "disabled") return {off, {}};
  auto f = core::Fields(t);
  if (f.size() != 2) return {off, {}};
  static const char* const kUnits[] = {"days", "day", "weeks", "week", "months", "month", "years", "year"};
  if (std::find(std::begin(kUnits), std::end(kUnits), f[1]) == std::end(kUnits))
    return {off, core::Fail("invalid unit")};
  return {TRetentionPolicy{"yes", f[0], f[1]}, {}};
}

std::pair<TGroupNightlyUpdateConfig, core::Status> NewNUCFromFile(const std::string& path) {
  auto text = core::ReadRegularFileNoFollow(path);
  if (!text) return {{}, std::unexpected(text.error())};
  auto m = core::json::Parse<std::map<std::string, std::string>>(*text);
  if (!m) return {{}, std::unexpected(m.error())};
  // A missing key reads as false, and so does any text other than exactly "true".
  auto is_true = [&](const char* k) {
    auto it = m->find(k);
    return it != m->end() && it->second == "true";
  };
  return {TGroupNightlyUpdateConfig{is_true("ossec"), is_true("system_antivirus")}, {}};
}

// Values are compared with exact case, so "input" is no chain, and an unknown field name is
// refused.
bool fwvalidate(std::string_view field, std::string_view v) {
  auto one_of = [&](std::initializer_list<std::string_view> ok) {
    return std::find(ok.begin(), ok.end(), v) != ok.end();
  };
  if (field == "ips") {
    if (v == "any") return true;
    if (v.empty()) return false;
    std::string_view rest = v;
    for (;;) {
      // Every piece between semicolons has to pass; a trailing ";" leaves an empty last piece,
      // which is tested as well.
      auto c = core::Cut(rest, ";");
      if (!wu_common::ValidateIP(c.before, true, false, true)) return false;
      if (!c.found) return true;
      rest = c.after;
    }
  }
  if (field == "log") return one_of({"yes", "no"});
  if (field == "port") {
    if (v == "any") return true;
    auto c = core::Cut(v, "-");
    if (!c.found) return PortNumber(v);
    // The cut is at the first dash: "80-443" tests 80 and 443, while "1-2-3" fails because "2-3"
    // is not all digits.
    return PortNumber(c.before) && PortNumber(c.after);
  }
  if (field == "chain") return one_of({"INPUT", "OUTPUT", "FORWARD"});
  if (field == "action") return one_of({"allow", "deny", "reject"});
  if (field == "policy") return one_of({"accept", "drop", "reject"});
  if (field == "protocol") return one_of({"tcp", "udp", "icmp"});
  if (field == "direction") return one_of({"in", "out"});
  if (field == "rule_line") return v == "rule";
  if (field == "policy_line") return v == "default";
  return false;
}

// Ids are unique within the list, and an empty id counts like any other, so a second one would be
// refused. Nothing is stored unless all three checks pass.
core::Status AgentFirewall::PolicyAdd(const std::string& id, const std::string& chain, const std::string& policy) {
  for (const auto& p : Policies)
    if (p.ID == id) return core::Fail("duplicate policy");
  if (!fwvalidate("chain", chain)) return core::Fail("invalid chain");
  if (!fwvalidate("policy", policy)) return core::Fail("invalid policy");
  Policies.push_back({id, chain, policy});
  return {};
}

core::Status AgentFirewall::WriteJSON(const std::string& path) const {
  auto text = core::json::Write(*this);
  if (!text) return std::unexpected(text.error());
  return core::SafeWriteFile(path, *text, 0600);
}

core::Result<std::string> ReadSharedFile(const std::string& path) { return core::ReadRegularFileNoFollow(path); }

core::Status WriteSharedFile(const std::string& path, std::string_view bytes, mode_t mode, uid_t uid, gid_t gid) {
  std::string dir = core::Dir(path), name = core::Base(path);
  // The steps below name the file relative to this descriptor, so they stay in the same directory
  // even if its path is renamed meanwhile.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return core::Fail("write {}: open directory: {}", path, core::ErrnoText(errno));
  auto fail = [&](std::string_view step, int e) {
    ::close(dfd);
    return core::Fail("write {}: {}: {}", path, step, core::ErrnoText(e));
  };
  struct stat st{};
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) {
      ::close(dfd);
      return core::Fail("write {}: is a symbolic link", path);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(dfd);
      return core::Fail("write {}: not a regular file", path);
    }
    // Non-blocking, so the open cannot hang should the entry have become a pipe since it was
    // examined.
    int rfd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Equal bytes end the call with no write at all, so the file also keeps its present mode and
    // owner. A file that cannot be read is simply replaced.
    if (auto present = ReadRegular(rfd, path); present && *present == bytes) {
      ::close(dfd);
      return {};
    }
  }
  // Placed in the target's own directory because a rename cannot cross file systems.
  std::string tmp = "." + name + "." + RandomUUID().substr(0, 8);
  // Exclusive creation fails on a name already taken instead of writing into it, and the file
  // stays private to its owner until the mode is set below.
  int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("create temporary file", errno);
  auto drop = [&](std::string_view step, int e) {
    ::close(fd);
    ::unlinkat(dfd, tmp.c_str(), 0);
    return fail(step, e);
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return drop("write temporary file", errno);
    // A write may take only part: of 100 bytes with 60 taken, the next round sends the last 40.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Ownership goes before the mode, since changing the owner can clear the set-id bits. An id of
  // -1 leaves that owner or group unchanged.
  if (::fchown(fd, uid, gid) != 0) return drop("chown", errno);
  if (::fchmod(fd, mode) != 0) return drop("chmod", errno);
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return drop("sync", errno);
  if (::close(fd) != 0) {
    ::unlinkat(dfd, tmp.c_str(), 0);
    return fail("close", errno);
  }
  if (::renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
    int e = errno;
    ::unlinkat(dfd, tmp.c_str(), 0);
    return fail("rename", e);
  }
  ::fsync(dfd);
  ::close(dfd);
  return {};
}

// Replacing a file gives it a new inode, so the old permission bits and owner are read here and
// passed on; `new_mode` applies only where no regular file stands yet.
core::Status WriteSharedFileKeep(const std::string& path, std::string_view bytes, mode_t new_mode) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return WriteSharedFile(path, bytes, st.st_mode & 07777, st.st_uid, st.st_gid);
  // A link or other entry is refused by the write itself.
  return WriteSharedFile(path, bytes, new_mode, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
}

core::Status RemoveSharedFile(const std::string& path) {
  std::string dir = core::Dir(path), name = core::Base(path);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return core::Fail("remove {}: open directory: {}", path, core::ErrnoText(errno));
  // Removes a link itself, not its target, and fails on a directory. A name that is already gone
  // counts as success below.
  int rc = ::unlinkat(dfd, name.c_str(), 0);
  int e = errno;
  ::close(dfd);
  if (rc != 0 && e != ENOENT) return core::Fail("remove {}: {}", path, core::ErrnoText(e));
  return {};
}

std::string RandomUUID() {
  auto b = core::RandomBytes(16);
  if (!b) return "";
  std::string r = *b;
  // Sets the version 4 and variant bits of a random UUID: a byte ff becomes 4f here and bf at
  // index 8.
  r[6] = static_cast<char>((r[6] & 0x0f) | 0x40);
  r[8] = static_cast<char>((r[8] & 0x3f) | 0x80);
  std::string h = core::HexEncode(r);
  return fmt::format("{}-{}-{}-{}-{}", h.substr(0, 8), h.substr(8, 4), h.substr(12, 4), h.substr(16, 4), h.substr(20));
}

// A missing file is first created with accept policies for INPUT and OUTPUT, then read back like
// any other. If that write fails, the read reports the error while the returned record still holds
// the two policies.
std::pair<AgentFirewall, core::Status> NewAgentFirewallFromJSON(const std::string& path) {
  AgentFirewall fw;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // uuidgen failing would give both policies the empty id and lose the OUTPUT one for good.
    auto id = [] {
      std::string u = wu_common::UUIDGenerate();
      return u.empty() ? RandomUUID() : u;
    };
    (void)fw.PolicyAdd(id(), "INPUT", "accept");
    (void)fw.PolicyAdd(id(), "OUTPUT", "accept");
    (void)fw.WriteJSON(path);
  }
  auto text = core::ReadRegularFileNoFollow(path);
  if (!text) return {fw, std::unexpected(text.error())};
  // A list the file holds replaces the record's list whole.
  struct Lists {
    // Optional tells a list the file lacks from an empty one: an empty list replaces the record's,
    // a missing one leaves it.
    std::optional<std::vector<AgentFirewallPolicy>> Policies;
    std::optional<std::vector<AgentFirewallRule>> Rules;
    std::optional<std::vector<AgentFirewallAccess>> Access;
    static constexpr auto JsonFields() {
      using namespace core::json::fields;
      return std::tuple{Field("Policies", &Lists::Policies), Field("Rules", &Lists::Rules),
                        Field("Access", &Lists::Access)};
    }
  };
  auto read = core::json::Parse<Lists>(*text);
  if (!read) return {fw, std::unexpected(read.error())};
  if (read->Policies) fw.Policies = std::move(*read->Policies);
  if (read->Rules) fw.Rules = std::move(*read->Rules);
  if (read->Access) fw.Access = std::move(*read->Access);
  return {fw, {}};
}

}  // namespace c_ossec
