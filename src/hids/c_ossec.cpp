/*
 * Keeps the component's process-wide log callbacks, hasher and version pattern in one
 * function-local static, which InitZIB fills and the accessors read. Access takes no lock, so
 * InitZIB has to finish before other threads use the component.
 */
#include "hids/c_ossec.h"

#include "hids/c_ossec_fim_maintenance.h"

#include <optional>
#include <utility>

namespace c_ossec {
namespace {

struct Tables {
  LogFunc error_log;
  LogFunc debug_log;
  wu_crypt::THasher hasher;
  std::optional<core::Regex> repo_version;
};

Tables& tables() {
  static Tables t;
  return t;
}

}  // namespace

void InitZIB(LogFunc error_log, LogFunc debug_log, const void* /*ignored*/) {
  InstallFimMaintenanceHooks();
  Tables& t = tables();
  t.error_log = std::move(error_log);
  t.debug_log = std::move(debug_log);
  State().RPM.clear();
  t.hasher = wu_crypt::NewHasher();
  auto pattern = core::Regex::Compile("^VERSION=(.*)$");
  if (pattern) t.repo_version = std::move(*pattern);
}

void ErrorLog(int level, std::string_view message) {
  if (tables().error_log) tables().error_log(level, message);
}

void DebugLog(int level, std::string_view message) {
  if (tables().debug_log) tables().debug_log(level, message);
}

const wu_crypt::THasher& Hasher() { return tables().hasher; }

// Compiles the pattern here if InitZIB has not stored one; later calls return a reference to that
// same stored object.
const core::Regex& RepoVersionPattern() {
  Tables& t = tables();
  if (!t.repo_version) {
    auto pattern = core::Regex::Compile("^VERSION=(.*)$");
    t.repo_version = std::move(*pattern);
  }
  return *t.repo_version;
}

}  // namespace c_ossec
