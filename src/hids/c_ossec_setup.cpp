/*
 * Starts the HIDS manager component and writes a map of agent names to groups, taken from a helper
 * program's output. Init hands over the log callbacks before the steps that report through them,
 * then runs the map, the state refresh and the log watcher. A failed map or watcher is logged and
 * does not stop the start-up. The map text is complete in memory before the file is written.
 */
#include "hids/c_ossec_setup.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/exit_guard.h"
#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_file.h"
#include "hids/c_ossec_fim_maintenance.h"
#include "hids/c_ossec_watcher.h"

namespace c_ossec {
namespace {

// "001|web01|default" gives "001", "web01" and "default". The last group may match nothing, so
// "002|db01|" is an agent without a group, while a line lacking the second bar is dropped.
constinit const core::ConstRegex kAgentLine("^([0-9]+)\\|+([a-zA-Z0-9._-]+)\\|+([a-zA-Z0-9._-]+)*");
constexpr std::chrono::seconds kWdbDeadline{60};

core::Status MapError(std::string_view cause) {
  return core::Fail(fmt::format("c_ossec:InitClientKeysMapFile:error: - {}", cause));
}

}  // namespace

std::vector<std::string> ClientKeysMapLines(const std::vector<std::string>& lines,
                                            const std::function<void(const std::string&)>& not_assigned) {
  std::vector<std::string> entries;
  for (const std::string& raw : lines) {
    const std::string_view line = core::TrimSpace(raw);
    if (!kAgentLine->Match(line)) continue;
    // Each part is the line with the match replaced by that group, so text after the match stays.
    const std::string id = kAgentLine->ReplaceAll(line, "${1}");
    const std::string name = kAgentLine->ReplaceAll(line, "${2}");
    const std::string group = kAgentLine->ReplaceAll(line, "${3}");
    if (id == "0") continue;
    if (group.empty()) {
      not_assigned(name);
      continue;
    }
    entries.push_back(name + "|" + group);
  }
  return entries;
}

core::Status InitClientKeysMapFile(const std::string& map_path) {
  const exec::CmdResult run = exec::ExecTimeout({{kWdbClient, "agent-id-name-group"}}, kWdbDeadline);
  if (!exec::Succeeded(run)) {
    // A program that ended with an error status is reported by its stderr; a timeout, or a failure
    // with exit code 0, is described by Err.
    if (run.ExitCode != 0 && !run.TimedOut) return MapError(run.StderrOrNil());
    return MapError(run.Err ? run.Err->text() : std::string("unknown failure"));
  }
  const auto entries = ClientKeysMapLines(run.Lines(), [](const std::string& name) {
    DebugLog(2, fmt::format("c_ossec:InitClientKeysMapFile:info - {} is not assigned to a group.", name));
  });
  std::string text;
  for (const std::string& entry : entries) {
    // The newline goes between entries, not after the last. An entry holds at least its bar, so
    // empty text means the first one.
    if (!text.empty()) text.push_back('\n');
    text.append(entry);
  }
  // Naming the guard keeps it alive until the function returns, so it spans the whole write.
  auto held = core::HoldExitGuard();
  if (auto written = core::SafeWriteFile(map_path, text, 0644); !written) return MapError(written.error().text());
  return {};
}

void Init(LogFunc error_log, LogFunc debug_log, TraceFunc trace) {
  InstallFimMaintenanceHooks();
  // Calling an empty std::function throws, so a missing trace callback becomes one that does
  // nothing.
  if (!trace) trace = [](std::string_view) {};
  InitZIB(error_log, debug_log);
  if (wu_file::FileExists(kClientKeys)) {
    auto keys = core::ReadFile(kClientKeys);
    // One status carries a read or a hash failure. The digest itself is dropped; the map is built
    // only when both steps succeed.
    core::Status hashed = keys ? core::Status{} : core::Status(std::unexpected(keys.error()));
    if (keys) {
      if (auto digest = Hasher().Hash(*keys, "md5"); !digest) hashed = std::unexpected(digest.error());
    }
    if (!hashed) {
      ErrorLog(0, fmt::format("c_ossec:InitClientKeys:error - {}", hashed.error().text()));
    } else if (auto mapped = InitClientKeysMapFile(); !mapped) {
      ErrorLog(0, mapped.error().text());
    }
  }
  trace("c_ossec.Init:StateUpdate pre");
  StateUpdate();
  trace("c_ossec.Init:StateUpdate post");
  if (wu_file::FileExists(kOssecLog)) {
    if (auto watching = c_ossec_watcher::OssecLogWatcherInit(error_log, true); !watching) {
      ErrorLog(0, fmt::format("c_ossec.Init:OssecLogWatcherInit: {}", watching.error().text()));
    }
  }
}

}  // namespace c_ossec
