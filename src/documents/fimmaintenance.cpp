/*
 * Reads a maintenance window into a State, judges it against a given time, and writes the HIDS
 * list of host names. RebuildEnforcement takes its names from the host-name hook as given and
 * consults neither Load nor IsActive. The hook slots are the shared state, guarded by one mutex
 * that a rebuild holds from start to end. Without a host-name hook a rebuild writes an empty list,
 * so the hooks have to be set first.
 */
#include "documents/fimmaintenance.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "core/files.h"
#include "core/path.h"
#include "core/text.h"
#include "documents/document.h"
#include "documents/paths.h"

namespace documents::fimmaintenance {

namespace {

std::mutex lock;
HostnamesHook hostnames_hook;
RulesHook rules_hook;

// The group becomes one component of a path under the agents directory: a slash or a dot name
// would reach another directory, and a NUL would cut the path short in system calls.
bool PlainName(std::string_view group) {
  return group != "." && group != ".." && group.find('/') == std::string_view::npos &&
         group.find('\0') == std::string_view::npos;
}

// Where a bound parses it closes its side; otherwise that side stays open.
bool Before(std::string_view bound, core::TimePoint now, bool start) {
  if (bound.empty()) return false;
  auto at = core::ParseRFC3339(bound);
  if (!at) return false;
  return start ? now < *at : now > *at;
}

}  // namespace

bool State::IsActive(core::TimePoint now) const {
  if (!Enabled) return false;
  return !Before(Since, now, true) && !Before(Until, now, false);
}

State Load(std::string_view group) {
  std::string path;
  if (group.empty() || group == "global") {
    path = paths::kGlobalFimMaintenance;
  } else if (PlainName(group)) {
    path = core::Join({paths::kAgentsDir, group, "fim_maintenance.json"});
  } else {
    return State{};
  }
  auto text = core::ReadFile(path);
  if (!text) return State{};
  State s;
  // Emptied so that an absent field and an empty one look alike after the read and both get the
  // defaults below.
  s.Scope.clear();
  s.ScopeKind.clear();
  s.Options = {};
  if (!core::json::Read(*text, s)) return State{};
  if (s.Scope.empty()) s.Scope = "fim";
  if (s.ScopeKind.empty()) s.ScopeKind = "all";
  // The defaults apply only when no option is on: auto_merge alone set to true leaves
  // record_changes and show_indicator false.
  if (s.Options == fimmaintenance::Options{}) s.Options.RecordChanges = s.Options.ShowIndicator = true;
  return s;
}

core::Status EnsureListStub() {
  if (auto made = core::MakeDirsNoFollow(paths::kHidsListsDir, 0750); !made) return made;
  struct stat st {};
  if (::stat(paths::kFimMaintenanceList, &st) == 0) return {};
  if (errno != ENOENT)
    return core::Fail("stat {}: {}", paths::kFimMaintenanceList, core::ErrnoText(errno));
  return core::SafeWriteFile(paths::kFimMaintenanceList, "", 0640);
}

core::Status RebuildEnforcement() {
  std::lock_guard guard(lock);
  if (auto stub = EnsureListStub(); !stub) return stub;
  std::vector<std::string> names;
  if (hostnames_hook) {
    auto got = hostnames_hook();
    if (!got) return std::unexpected(got.error());
    names = std::move(*got);
  }
  // Sorting makes the bytes independent of the hook's order, so the comparison before writing sees
  // the same names as equal.
  std::sort(names.begin(), names.end());
  std::set<std::string, std::less<>> taken;
  std::vector<std::string> refused;
  std::string content;
  for (const std::string& raw : names) {
    std::string_view name = core::TrimSpace(raw);
    if (name.empty() || taken.contains(name)) continue;
    // Noted before the check below, so a refused name that repeats is reported once.
    taken.emplace(name);
    if (name.find(':') != std::string_view::npos || HasControlByte(name)) {
      refused.emplace_back(name);
      continue;
    }
    content.append(name);
    content += ":\n";
  }
  // Equal bytes are not rewritten: an idle rebuild leaves the list as it is.
  if (auto written = WriteDocumentIfChanged(paths::kFimMaintenanceList, content, 0640); !written)
    return written;
  core::Status rules;
  if (rules_hook) rules = rules_hook();
  if (refused.empty()) return rules;
  const std::string left_out =
      fmt::format("host names left out of {}: {}", paths::kFimMaintenanceList, core::Quote(refused));
  if (!rules) return core::Fail("{}; {}", rules.error().text(), left_out);
  return core::Fail("{}", left_out);
}

void SetHostnamesHook(HostnamesHook hook) {
  // The mutex is not recursive, so a hook that calls this setter during a rebuild would lock it
  // twice.
  std::lock_guard guard(lock);
  hostnames_hook = std::move(hook);
}

void SetRulesHook(RulesHook hook) {
  std::lock_guard guard(lock);
  rules_hook = std::move(hook);
}

void ResetHooksForTest() {
  std::lock_guard guard(lock);
  hostnames_hook = nullptr;
  rules_hook = nullptr;
}

}  // namespace documents::fimmaintenance
