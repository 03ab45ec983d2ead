/*
 * Turns active FIM maintenance windows into agent names and suppression rules. Windows that cover
 * everything feed collectFimMaintenanceHostnamesAll, while those limited to paths or rule ids feed
 * rebuildFimMaintenanceRules. In both, an active global window of the matching kind replaces the
 * group windows, and a failed listing ends the build with an error instead of a partial result.
 * InstallFimMaintenanceHooks registers the two builders with the fimmaintenance documents, and
 * scanFimMaintenance requests a rebuild in fix mode and reports whether the files changed.
 */
#include "hids/c_ossec_fim_maintenance.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/regex.h"
#include "core/text.h"
#include "documents/document.h"
#include "documents/fimmaintenance.h"
#include "documents/paths.h"
#include "documents/rulesossec.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_agents.h"
#include "hids/c_ossec_groups.h"
#include "hids/c_ossec_paths.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

namespace fm = documents::fimmaintenance;
namespace ro = documents::rulesossec;

constexpr const char* kGlobalScope = "global";
constexpr const char* kPathSids = "550,553,554,594,597,598";
// The runtime-scenario rules hold these ids; a maintenance rule must never take one.
constexpr int kScenarioIdsFirst = 100501;
constexpr int kScenarioIdsLast = 100516;

// Guards the registration, so that repeated start-up calls set the hooks once.
std::atomic<bool> hooks_installed{false};

// Decides which builder takes a window: true sends it to the host names, false to the rules. An
// empty kind counts as "all".
bool CoversAll(const fm::State& w) { return w.ScopeKind.empty() || w.ScopeKind == "all"; }

// What a rule's text cannot carry: the dialect reads "<" as markup, and a control byte would
// break the rule's line.
bool RuleTextRefused(std::string_view text) {
  return text.find('<') != std::string_view::npos || documents::HasControlByte(text);
}

void LogSkip(std::string_view scope, std::string_view what, std::string_view value) {
  ErrorLog(0, fmt::format("c_ossec.rebuildFimMaintenanceRules:skip:{}:{}:{}", scope, what, core::Quote(value)));
}

// Searches the whole subtree and stops at the first failure; null subgroups are skipped.
bool ListingFailed(const TAgentGroup& g) {
  if (g.AgentsListingFailed) return true;
  for (const auto& [name, sub] : g.Groups)
    if (sub && ListingFailed(*sub)) return true;
  return false;
}

// Every agent name of the group and its subgroups, empty ones skipped; no group, no names. A
// failed listing anywhere in the subtree is an error: its agents would silently drop out.
core::Result<std::vector<std::string>> GroupHostnames(const std::string& name) {
  auto group = GroupGet(name);
  // An unknown group is an empty result, not an error, so a window for it yields no hosts and the
  // rebuild goes on.
  if (!group) return std::vector<std::string>{};
  if (ListingFailed(*group)) return core::Fail("agents of group {}: the listing failed", name);
  std::vector<TAgent> agents;
  group->getAllAgentsRecurse(agents);
  std::vector<std::string> out;
  for (auto& a : agents)
    if (!a.Name.empty()) out.push_back(std::move(a.Name));
  return out;
}

core::Result<std::vector<std::string>> AllHostnames() {
  AgentList list = AgentListGet();
  if (list.error) return std::unexpected(core::Wrap(*list.error, "list agents"));
  std::vector<std::string> out;
  for (auto& a : list.agents)
    if (!a.Name.empty()) out.push_back(std::move(a.Name));
  return out;
}

core::Result<std::vector<std::string>> ScopeHostnames(const std::string& scope) {
  // The scope name "global" stands for the agents of the whole manager; other names are looked up
  // as groups.
  return scope == kGlobalScope ? AllHostnames() : GroupHostnames(scope);
}

// The top-level group directories; none when the tree is missing.
core::Result<std::vector<std::string>> TopLevelGroups() {
  struct stat st{};
  // Only a missing directory counts as having no groups. Other lstat failures fall through to
  // SubDirs instead of passing for an empty tree.
  if (::lstat(documents::paths::kAgentsDir, &st) != 0 && errno == ENOENT) return std::vector<std::string>{};
  return SubDirs(documents::paths::kAgentsDir);
}

// Keeps the first occurrence and its order. The set stores its own copy of the name before the
// original is moved into the output.
void TakeNew(std::vector<std::string>& out, std::set<std::string>& taken, std::vector<std::string> names) {
  for (auto& n : names)
    if (!n.empty() && taken.insert(n).second) out.push_back(std::move(n));
}

// Collects the rules of one rebuild, with a single time for judging windows and a running id
// shared by all scopes.
struct RulesBuild {
  core::TimePoint now;
  ro::RuleFile file;
  int next_id = kFimMaintenanceFirstRuleId;

  std::string NextId() {
    // Jumps over the reserved block: 100500 is followed by 100517. The test is for equality, so a
    // start value inside the block, such as 100502, would not be moved out of it.
    if (next_id == kScenarioIdsFirst) next_id = kScenarioIdsLast + 1;
    return std::to_string(next_id++);
  }

  // The file must already hold a group, because front() on an empty vector is undefined;
  // rebuildFimMaintenanceRules adds it before the first rule.
  std::vector<std::shared_ptr<ro::RulesXML_Rule>>& Rules() { return file.Data.Group.front().Rule; }

  // Level 0 makes the manager drop a matching event without an alert. An empty match leaves the
  // element out, and the rule then depends on host and parent ids alone.
  void Add(std::string id, const std::string& host, std::string match, std::string sids, std::string description) {
    auto r = std::make_shared<ro::RulesXML_Rule>();
    r->Id = std::move(id);
    r->Level = "0";
    if (!match.empty()) r->Match.push_back({std::move(match)});
    r->Hostname = host;
    r->IfSID = std::move(sids);
    r->Description.push_back(std::move(description));
    Rules().push_back(std::move(r));
  }

  // The window's rules, one per host; a failed host listing is the error.
  core::Status AddScoped(const std::string& scope, const fm::State& w) {
    // An inactive window is a success that adds nothing, so callers need not test for it first.
    if (!w.IsActive(now)) return {};
    // The scope name ends up in the rule's description, hence the same text check as for paths and
    // hosts.
    if (RuleTextRefused(scope)) {
      LogSkip("group", "scope", scope);
      return {};
    }
    std::string match, sids, description;
    if (w.ScopeKind == "paths") {
      match = joinPathMatch(w.Paths, [&](const std::string& p) { LogSkip(scope, "path", p); });
      // If no path is left, stopping here matters: a rule without a match would silence the listed
      // ids for the whole host.
      if (match.empty()) return {};
      description = fmt::format("FIM alert suppressed: path maintenance ({}).", scope);
      sids = kPathSids;
    } else if (w.ScopeKind == "rules") {
      for (const std::string& raw : w.RuleIds) {
        // Blank ids are dropped silently and non-numeric ones are logged: " 550 ", "", "55x" and
        // "554" give "550,554".
        std::string_view id = core::TrimSpace(raw);
        if (id.empty()) continue;
        if (id.find_first_not_of("0123456789") != std::string_view::npos) {
          LogSkip(scope, "rule id", raw);
          continue;
        }
        if (!sids.empty()) sids += ',';
        sids.append(id);
      }
      // With no id left there is no parent rule to attach to, so the window adds nothing.
      if (sids.empty()) return {};
      description = fmt::format("FIM alert suppressed: rule maintenance ({}).", scope);
    } else {
      return {};
    }
    // Hosts are listed only once the window is known to have content, so an empty window cannot
    // fail the rebuild through a listing error.
    auto hosts = ScopeHostnames(scope);
    if (!hosts) return std::unexpected(hosts.error());
    for (const std::string& host : *hosts) {
      // Checked before NextId is called, so a skipped host uses up no rule id.
      if (RuleTextRefused(host)) {
        LogSkip(scope, "host", host);
        continue;
      }
      Add(NextId(), host, match, sids, description);
    }
    return {};
  }
};

// Left alone when the bytes would not change, so that an idle rebuild touches nothing.
core::Status WriteRules(ro::RuleFile& file) {
  auto text = file.Marshal();
  if (!text) return std::unexpected(text.error());
  const std::string path = std::string(documents::paths::kHidsRulesD) + "/" + file.FileName;
  // Blank text bypasses the comparison and goes straight to Write.
  if (!core::TrimSpace(*text).empty())
    if (core::FileHolds(path, *text)) return {};
  return file.Write(documents::paths::kHidsRulesD);
}

// A missing or unreadable file looks the same as an empty one, which is enough for the before and
// after comparison in scanFimMaintenance.
std::string ReadOrEmpty(const std::string& path) {
  auto text = core::ReadFile(path);
  return text ? std::move(*text) : std::string();
}

}  // namespace

// Paths are trimmed, deduplicated and quoted, then joined as alternatives: "/etc", " /etc ", ""
// and "/opt" leave two, for /etc and /opt. The set holds views into `paths`, which outlives it. A
// refused path given twice is reported once, since it enters the set before the text check.
std::string joinPathMatch(const std::vector<std::string>& paths,
                          const std::function<void(const std::string&)>& refused) {
  std::set<std::string_view> seen;
  std::string out;
  for (const std::string& raw : paths) {
    std::string_view path = core::TrimSpace(raw);
    if (path.empty() || !seen.insert(path).second) continue;
    if (RuleTextRefused(path)) {
      if (refused) refused(std::string(path));
      continue;
    }
    if (!out.empty()) out += '|';
    out += core::QuoteMeta(path);
  }
  return out;
}

core::Result<std::vector<std::string>> collectFimMaintenanceHostnamesAll() {
  const core::TimePoint now = core::Now();
  std::vector<std::string> out;
  std::set<std::string> taken;
  // When this applies, the result already has every named agent, so the group windows are not
  // read.
  if (fm::State global = fm::Load(kGlobalScope); global.IsActive(now) && CoversAll(global)) {
    auto all = AllHostnames();
    if (!all) return std::unexpected(all.error());
    TakeNew(out, taken, std::move(*all));
    return out;
  }
  auto groups = TopLevelGroups();
  if (!groups) return std::unexpected(groups.error());
  for (const std::string& name : *groups) {
    fm::State w = fm::Load(name);
    if (!w.IsActive(now) || !CoversAll(w)) continue;
    auto names = GroupHostnames(name);
    // One failed group discards the names gathered so far, so the caller never takes a shortened
    // list for a complete one.
    if (!names) return std::unexpected(names.error());
    TakeNew(out, taken, std::move(*names));
  }
  return out;
}

// Builds the file from nothing each time, so rules of windows that have ended disappear. With no
// active window the file still goes to WriteRules, holding an empty group. An error returns before
// that and leaves the old rules in place.
core::Status rebuildFimMaintenanceRules() {
  RulesBuild b{core::Now(), {}, kFimMaintenanceFirstRuleId};
  b.file.FileName = kFimMaintenanceRulesFile;
  b.file.Data.Group.push_back({kFimMaintenanceRulesGroup, {}});
  // An active global window for paths or rules leaves the group windows out. One that covers
  // everything does not, and group rules are still built.
  if (fm::State global = fm::Load(kGlobalScope); global.IsActive(b.now) && !CoversAll(global)) {
    if (auto s = b.AddScoped(kGlobalScope, global); !s) return s;
    return WriteRules(b.file);
  }
  auto groups = TopLevelGroups();
  if (!groups) return std::unexpected(groups.error());
  for (const std::string& name : *groups) {
    fm::State w = fm::Load(name);
    if (CoversAll(w)) continue;
    if (auto s = b.AddScoped(name, w); !s) return s;
  }
  return WriteRules(b.file);
}

void scanFimMaintenance(TScanRun& run) {
  TestResult r;
  r.Name = "OSSEC FIM maintenance list";
  r.Component = "c_ossec";
  r.Severity = "info";
  r.Fix = run.Fix();
  const std::string rules_path = std::string(documents::paths::kHidsRulesD) + "/" + kFimMaintenanceRulesFile;
  // Both snapshots are taken before EnsureListStub, so that in fix mode a newly created list with
  // content also counts as a change.
  const std::string list_before = ReadOrEmpty(documents::paths::kFimMaintenanceList);
  const std::string rules_before = ReadOrEmpty(rules_path);
  if (auto stub = fm::EnsureListStub(); !stub) {
    r.SetResult("fail", "error", stub.error().text());
  } else if (run.Fix()) {
    if (auto rebuilt = fm::RebuildEnforcement(); !rebuilt) {
      // The outcome rests on the file contents, not on what the rebuild did: rewriting the same
      // bytes is "verified" and leaves the change mark alone.
      r.SetResult("fail", "error", rebuilt.error().text());
    } else if (ReadOrEmpty(documents::paths::kFimMaintenanceList) == list_before &&
               ReadOrEmpty(rules_path) == rules_before) {
      r.SetResult("pass", "verified", "");
    } else {
      run.changes_made = true;
      r.SetResult("pass", "fixed", "FIM maintenance CDB/rules updated");
    }
  } else {
    // Outside fix mode only the presence of the list is tested; outdated contents are not detected
    // here.
    struct stat st{};
    if (::stat(documents::paths::kFimMaintenanceList, &st) != 0)
      r.SetResult("fail", "not fixed", "list missing");
    else
      r.SetResult("pass", "verified", "");
  }
  Print(run.context, r);
}

void InstallFimMaintenanceHooks() {
  // The exchange sets the flag and returns its old value in one step, so of several concurrent
  // callers just one goes on to register.
  if (hooks_installed.exchange(true)) return;
  fm::SetHostnamesHook(collectFimMaintenanceHostnamesAll);
  fm::SetRulesHook(rebuildFimMaintenanceRules);
}

void ResetFimMaintenanceHooksForTest() {
  fm::ResetHooksForTest();
  // Clearing the flag lets the next InstallFimMaintenanceHooks register again.
  hooks_installed = false;
}

}  // namespace c_ossec
