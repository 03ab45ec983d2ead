#include "updater/vulsconfig.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "updater/paths.h"
#include "updater/vulnfeed.h"

namespace vulsconfig {

core::Status DeployManagedToml() {
  const char* target = zib::paths::kVulsConfig;
  auto content = core::ReadFile(zib::paths::kVulsTemplate);
  if (!content) {
    return core::Fail("read template {}: {}", zib::paths::kVulsTemplate, content.error().text());
  }
  // The scanner's user may own the directory: a link there is never followed.
  struct stat st {};
  if (::lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
    return core::Fail("write {}: is a symbolic link", target);
  }
  // The safe write's error already reads "write PATH: reason".
  if (auto s = core::SafeWriteFile(target, *content, 0640); !s) return s;
  if (auto why = zib::ChownNoFollowReason(target, "vuls:vuls"); !why.empty()) {
    return core::Fail("chown vuls:vuls {}: {}", target, why);
  }
  return {};
}

}  // namespace vulsconfig
