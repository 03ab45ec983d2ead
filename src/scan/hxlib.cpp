/*
 * Builds the map of agent groups by walking the agent directory tree; nothing is cached between
 * calls. GroupPathsGet seeds the root's record, then Walk adds one for each directory it reaches,
 * using parentFromPath to find the parent. GroupPathGet searches a freshly built map, so even a
 * single lookup costs a whole walk.
 */
#include "scan/hxlib.h"

#include <sys/stat.h>

#include "core/path.h"
#include "documents/paths.h"
#include "scan/rulemanager_files.h"

namespace hxlib {

namespace {

constexpr const char* kSharedPrefix = "/var/ossec/etc/shared/";

// False when a directory could not be read: the walk stops there.
bool Walk(const std::string& dir, std::map<std::string, GroupPath>& out) {
  auto names = rulemanager::files::ListNames(dir);
  if (!names) return false;
  for (const auto& name : *names) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) continue;
    // For root/a/b the parent directory is root/a and the record's parent is "a"; for root/a it is
    // empty. The shared directory uses the bare name, whatever the depth.
    const std::string parent = parentFromPath(path);
    out.insert_or_assign(name, GroupPath{parent.empty() ? std::string() : core::Base(parent), path,
                                         kSharedPrefix + name});
    if (!Walk(path, out)) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, GroupPath> GroupPathsGet() {
  std::map<std::string, GroupPath> out;
  out[kUnassignedGroup] = GroupPath{"", documents::paths::kAgentsDir, kSharedPrefix};
  Walk(documents::paths::kAgentsDir, out);
  return out;
}

core::Result<GroupPath> GroupPathGet(std::string_view group) {
  auto all = GroupPathsGet();
  auto it = all.find(std::string(group));
  if (it == all.end()) return core::Fail("unknown group");
  return it->second;
}

std::string parentFromPath(std::string_view path) {
  const std::string root = core::Clean(documents::paths::kAgentsDir);
  const std::string clean = core::Clean(path);
  if (clean == root) return {};
  const std::string dir = core::Dir(clean);
  if (dir == root) return {};
  return dir;
}

}  // namespace hxlib
