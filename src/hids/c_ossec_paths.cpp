/*
 * Maps agent groups to their directories by walking the product tree, and fills the directory of a
 * new group with copies of templates. groupPathsGet drives the rest: it notes the shared
 * directories that lack a product directory, walks the tree, then has agentGroupPathPrep create
 * what is missing, but only after a complete walk. Groups are keyed by bare directory name,
 * whatever their depth. Failures while preparing a group are logged and do not stop the remaining
 * copies.
 */
#include "hids/c_ossec_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_group_files.h"
#include "hids/c_ossec_state.h"
#include "scan/hxlib.h"

namespace c_ossec {

namespace {

constexpr const char* kUnassigned = "Unassigned Agents";

}  // namespace

core::Result<std::vector<std::string>> SubDirs(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return core::Fail("open {}: {}", dir, core::ErrnoText(errno));
  std::vector<std::string> out;
  // readdir answers null both at the end and on an error, so errno is cleared before each call and
  // tells the two apart after the loop. fstatat may set it too, hence the second reset in the
  // loop.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st{};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Saved first, because closedir may overwrite errno.
      int err = errno;
      ::closedir(d);
      return core::Fail("lstat {}/{}: {}", dir, n, core::ErrnoText(err));
    }
    if (S_ISDIR(st.st_mode)) out.emplace_back(n);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return core::Fail("read {}: {}", dir, core::ErrnoText(err));
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Depth first: a directory is entered before its subdirectories are read. The product path nests
// but the shared path is flat, so a group at web/db below the product root has the parent web and
// the shared directory db directly under the shared root.
core::Status Walk(const std::string& dir, TGroupPaths& map) {
  auto subs = SubDirs(dir);
  if (!subs) return std::unexpected(subs.error());
  for (const std::string& name : *subs) {
    std::string path = dir + "/" + name;
    std::string parent = parentFromPath(path);
    map[name] = TGroupPath{parent.empty() ? "" : core::Base(parent), path, std::string(kSharedRoot) + "/" + name};
    if (auto s = Walk(path, map); !s) return s;
  }
  return {};
}

bool Missing(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0;
}

std::string TemplateName(std::string_view name, const std::string& group) {
  std::string out(name);
  for (std::size_t at = out.find("template"); at != std::string::npos; at = out.find("template", at + group.size()))
    out.replace(at, 8, group);
  return out;
}

// Copies source to a destination that must not exist yet; the destination is created exclusively
// and never through a link.
void CopyNew(const std::string& src, const std::string& dst) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the fstat that follows then refuses whatever
  // is not a regular file, judged on the open descriptor and not on the path.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) {
    ErrorLog(0, fmt::format("agentGroupPathPrep: error:src:{}:{}", src, core::ErrnoText(errno)));
    return;
  }
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ErrorLog(0, fmt::format("agentGroupPathPrep: error:src:{}:not a regular file", src));
    ::close(in);
    return;
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    ErrorLog(0, fmt::format("agentGroupPathPrep: error:dst:{}:{}", dst, core::ErrnoText(errno)));
    ::close(in);
    return;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    bool failed = n < 0;
    // write may take fewer bytes than asked, so the rest of the buffer is offered again until all
    // n bytes are out.
    for (ssize_t off = 0; !failed && off < n;) {
      ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) failed = true;
      else off += w;
    }
    if (failed) {
      ErrorLog(0, fmt::format("agentGroupPathPrep: error:copy:{}:{}", dst, core::ErrnoText(errno)));
      ::close(in);
      ::close(out);
      return;
    }
    if (n == 0) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so the copy counts as done only after
  // this succeeds.
  if (::close(out) != 0) {
    ErrorLog(0, fmt::format("agentGroupPathPrep: error:copy:{}:{}", dst, core::ErrnoText(errno)));
    return;
  }
  ErrorLog(0, fmt::format("agentGroupPathPrep:copied:{} -> {}", src, dst));
}

}  // namespace

std::string parentFromPath(std::string_view path) { return hxlib::parentFromPath(path); }

std::pair<TGroupPaths, core::Status> groupTreeWalk() {
  TGroupPaths map;
  core::Status s = Walk(kAgentsRoot, map);
  return {std::move(map), s};
}

TGroupPaths groupPathsGet() {
  TGroupPaths map;
  map[kUnassigned] = TGroupPath{"", kAgentsRoot, std::string(kSharedRoot) + "/"};
  // Candidates only: a name missing directly under the product root may still be a subgroup. With
  // a shared db and a product web/db, db is listed here and dropped again once the walk has found
  // it.
  std::set<std::string> shared_only;
  if (auto shared = SubDirs(kSharedRoot)) {
    for (const std::string& n : *shared)
      if (Missing(std::string(kAgentsRoot) + "/" + n)) shared_only.insert(n);
  }
  auto [found, walked] = groupTreeWalk();
  // Only the values are moved out; the keys stay in found, which the contains test below relies
  // on.
  for (auto& [name, entry] : found) map[name] = std::move(entry);
  if (!walked) {
    // Unreached subgroups would otherwise turn into new top-level groups.
    ErrorLog(0, fmt::format("groupPathsGet:error:walk ended early, no shared-only group prepared:{}",
                            walked.error().text()));
  } else {
    for (const std::string& n : shared_only) {
      if (found.contains(n)) continue;
      std::string dir = std::string(kAgentsRoot) + "/" + n;
      agentGroupPathPrep(n, dir, "");
      map[n] = TGroupPath{"", dir, std::string(kSharedRoot) + "/" + n};
    }
  }
  if (!map.contains("default")) agentGroupPathPrep("default", std::string(kAgentsRoot) + "/default", "");
  return map;
}

void agentGroupPathPrep(const std::string& name, const std::string& dir, const std::string& parent_dir) {
  if (auto s = core::MakeDirsNoFollow(dir, 0644); !s)
    ErrorLog(0, fmt::format("agentGroupPathPrep:error:mkdir:{}:{}", dir, s.error().text()));
  ErrorLog(0, fmt::format("agentGroupPathPrep:groupName:{}:path:{}:path_parent:{}", name, dir, parent_dir));
  const std::string root = kAgentsRoot;
  // A top-level group starts from the root's templates, with an agent.conf chosen by the manager's
  // version. A subgroup copies from its parent's directory instead, and so inherits the parent's
  // agent.conf as it is now.
  bool top = parent_dir.empty() || parent_dir == root;
  std::string conf = top ? (wu_common::VersionCompare(State().Version, "4.2.0-0000")
                                ? root + "/template-agent.4.2.conf"
                                : root + "/template-agent.4.0.conf")
                         : parent_dir + "/agent.conf";
  const std::string t = top ? root : parent_dir;
  std::vector<std::pair<std::string, std::string>> pairs = {{conf, dir + "/agent.conf"}};
  for (const char* os : {"linux", "windows", "aix"}) {
    std::string tmpl = fmt::format("template-{}.json", os);
    // Each template is copied under its own name too, not only under the group's: a subgroup
    // prepared later looks for that name in this directory.
    pairs.emplace_back(t + "/" + tmpl, dir + "/" + tmpl);
    pairs.emplace_back(t + "/" + tmpl, dir + "/" + TemplateName(tmpl, name));
  }
  pairs.emplace_back(t + "/template-malware-detection.json", dir + "/template-malware-detection.json");
  pairs.emplace_back(t + "/template-malware-detection.json", dir + "/malware-detection.json");
  pairs.emplace_back(t + "/template-appwhitelist.json", dir + "/template-appwhitelist.json");
  pairs.emplace_back(t + "/template-appwhitelist.json", dir + "/appwhitelist.json");
  for (const char* os : {"linux", "windows", "aix"}) {
    std::string tmpl = fmt::format("template.ossec.agent-{}.localfile.xml", os);
    pairs.emplace_back(t + "/" + tmpl, dir + "/" + tmpl);
  }
  pairs.emplace_back(t + "/template.vulnconf.json", dir + "/template.vulnconf.json");

  std::string listed = "[";
  for (const auto& [src, dst] : pairs) {
    if (listed.size() > 1) listed += ' ';
    listed += core::Quote(std::vector<std::string>{src, dst});
  }
  listed += ']';
  ErrorLog(0, fmt::format("agentGroupPathPrep:paths:{}", listed));
  for (const auto& [src, dst] : pairs) {
    struct stat st{};
    // lstat sees a dangling link as existing, so it is left alone. Only a clear ENOENT leads to a
    // copy; after another error the state of the destination is unknown and it is skipped.
    if (::lstat(dst.c_str(), &st) == 0) {
      ErrorLog(0, fmt::format("agentGroupPathPrep: already exists: {}", dst));
      continue;
    }
    if (errno != ENOENT) continue;
    CopyNew(src, dst);
  }
}

}  // namespace c_ossec
