#include "hids/quv_alerting.h"

#include <fmt/format.h>

#include "core/exec.h"
#include "core/text.h"

namespace quv_alerting {

namespace {

core::Status Chown(exec::Command command, const std::string& path) {
  if (!exec::LookPath("chown")) return {};
  const auto r = exec::Exec({std::move(command)});
  if (exec::Succeeded(r)) return {};
  // A chown that was found but could not be started has failed too.
  const std::string err = r.Err ? r.Err->text() : fmt::format("exit status {}", r.ExitCode);
  return core::Fail("chown {}: {}: {}", path, core::TrimSpace(r.Stdout + r.Stderr), err);
}

}  // namespace

core::Status chownOssecTree(const std::string& path) {
  return Chown({"chown", "-R", "ossec:ossec", path}, path);
}

core::Status chownOssecFile(const std::string& path) {
  return Chown({"chown", "ossec:ossec", path}, path);
}

}  // namespace quv_alerting
