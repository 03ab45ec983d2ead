/*
 * Builds in-memory agent groups from the group path map and the documents in each group's two
 * directories, and attaches subgroups to their parents by recursion. GroupGetRoot and GroupGet
 * each make one TreeBuild, which carries the shared lookups down through GroupGetOn, where the
 * loaders of the individual documents are called. Building is not read-only: the malware and
 * application-control loaders can write the group's JSON document and its shared copies. The FIM
 * documents and the agent.conf blocks must both be loaded before syncFIMFromAgentConfigs merges
 * the blocks into the documents, and that merge stays in memory.
 */
#include "hids/c_ossec_groups.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.h"
#include "core/text.h"
#include "documents/agentdatabasemap.h"
#include "documents/document.h"
#include "documents/execauditing.h"
#include "documents/isolate.h"
#include "documents/paths.h"
#include "documents/runtimescenarios.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_paths.h"

namespace c_ossec {

namespace fi = documents::fileintegrity;
namespace md = documents::malwaredetection;
namespace aw = documents::appwhitelist;
using c_ossec_typedef::TAgentConfig;

namespace {

// Sets the order of a group's FIM list and the OS part of the file names tried; an OS outside this
// array gets a document only through an agent.conf block.
constexpr const char* kOSes[] = {"linux", "windows", "aix", "sunos"};

// True only for ENOENT. Another lstat failure, such as a denied directory, counts as present, and
// so does a dangling link, because lstat does not follow it.
bool Missing(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The shared copy is current: readable through no link and holding the marker.
bool SharedHolds(const std::string& path, std::string_view marker) {
  // A substring test, not a comparison with the current policy. A file that cannot be read gives
  // false, which the callers treat as stale.
  auto text = ReadSharedFile(path);
  return text && text->find(marker) != std::string::npos;
}

// The document's compact JSON written unless the file already holds it.
template <class T>
core::Status WriteJsonIfChanged(const std::string& path, const T& value) {
  // Serialising comes first, so a value that cannot be written as JSON leaves the existing file
  // untouched.
  auto text = core::json::Write(value);
  if (!text) return std::unexpected(text.error());
  return documents::WriteDocumentIfChanged(path, *text, 0644);
}

uid_t OssecUid() { return static_cast<uid_t>(State().Uid); }
gid_t OssecGid() { return static_cast<gid_t>(State().Gid); }

// `others` drives seven flags together, from FIM to retention; a group that needs them to differ
// must set them after this call.
void SetFlags(TAgentGroup& g, bool remove_rename, bool subgroup, bool others) {
  g.AllowRemove = g.AllowRename = remove_rename;
  g.AllowSubgroup = subgroup;
  g.AllowFIM = g.AllowAV = g.AllowAppWhitelist = g.AllowLocalFile = g.AllowFW = g.AllowGroupConfig =
      g.AllowRetention = others;
}

// A document that fails to load is presented as auditing switched off ("no"), with the other
// members at their defaults, so the group is still built.
c_ossec_typedef::TExecAuditingPolicy ExecPolicyOf(const std::string& dir) {
  auto loaded = documents::execauditing::Load(dir);
  if (loaded.Err) {
    c_ossec_typedef::TExecAuditingPolicy p;
    p.Exec = "no";
    return p;
  }
  return ExecAuditingPolicyOf(loaded.Value);
}

// A load failure is not passed on: the caller gets the response of a Config built in memory
// instead.
std::map<std::string, core::json::Value> RuntimeScenariosOf(const std::string& dir) {
  auto loaded = documents::runtimescenarios::Load(dir);
  if (!loaded.Err) return loaded.Value.WebResponse();
  documents::runtimescenarios::Config empty;
  empty.Scenarios.emplace();
  return empty.WebResponse();
}

// The group's own document, else the OS template, else the manager's own; the fallbacks are
// taken from `cache` when one is given.
core::Result<FIM> LoadGroupFIM(const std::string& name, const std::string& dir, const std::string& os,
                               std::map<std::string, core::Result<FIM>>* cache) {
  // The lower-cased OS is part of the file name, so "Windows" for group web looks for
  // web-windows.json in the group's directory.
  const std::string lower = documents::Lower(os);
  auto own = fi::New(fmt::format("{}/{}-{}.json", dir, name, lower));
  // A fallback document carries its own os (the manager's one names its own system); the group
  // keeps it under the OS it was loaded for.
  if (own) {
    own->OS = lower;
    return own;
  }
  for (const std::string& path : {fmt::format("{}/template-{}.json", documents::paths::kAgentsDir, lower),
                                  std::string(documents::paths::kIntegrityChecks)}) {
    // `doc` points at either this local result or the cache entry, so a cached document is copied
    // only once it is known to be good.
    core::Result<FIM> read = core::Fail("no candidate found");
    const core::Result<FIM>* doc = &read;
    if (cache) {
      auto at = cache->find(path);
      // Failures are cached too, so a missing template is not tried again. With no own documents a
      // group makes 4 x 2 = 8 fallback lookups; across a whole build these come down to at most
      // five reads, four templates and the manager's document.
      if (at == cache->end()) at = cache->emplace(path, fi::New(path)).first;
      doc = &at->second;
    } else {
      read = fi::New(path);
    }
    if (*doc) {
      // Copied, not moved: the cache entry has to stay intact for the next group, and the OS set
      // below must not leak into it.
      FIM out = **doc;
      out.OS = lower;
      return out;
    }
  }
  return core::Fail("no candidate found");
}

std::vector<FIM> groupFIMGetFrom(const std::string& name, const std::string& dir,
                                 std::map<std::string, core::Result<FIM>>* cache) {
  // Holds zero to four documents; an OS for which no candidate loads is left out without an error.
  std::vector<FIM> out;
  for (const char* os : kOSes)
    if (auto doc = LoadGroupFIM(name, dir, os, cache)) out.push_back(std::move(*doc));
  return out;
}

// What every group of one build shares, read once per build rather than once per group: the
// path map (a walk of the product tree) and, when the agents are listed per group, the agent
// inventory and the isolation list.
struct TreeBuild {
  TGroupPaths paths;
  documents::agentdatabasemap::TAgentDatabaseMap inventory;
  std::map<std::string, std::string> isolated;
  // The shared FIM fallbacks (OS templates, the manager's own document), each read once.
  mutable std::map<std::string, core::Result<FIM>> fim_fallbacks;

  // `listing`: the groups list their own agents, which needs the inventory and isolation list.
  explicit TreeBuild(bool listing) : paths(groupPathsGet()) {
    // The inventory and isolation list stay empty here, so a build made with `listing` false must
    // be given an AgentList whenever it goes to GroupDepth::kTree.
    if (!listing) return;
    inventory = documents::agentdatabasemap::NewFromFile(documents::paths::kAgentDatabaseMap).Value;
    auto isolate = documents::isolate::NewIsolate(documents::paths::kIsolate).Value;
    if (isolate.Agents)
      for (const auto& a : *isolate.Agents) isolated[a.ID] = a.Date;
  }
};

// `path` holds the groups on the way down: clashing directory names can make a group its own
// ancestor in the path map, and the descent skips such a group rather than loop.
std::unique_ptr<TAgentGroup> GroupGetOn(const std::string& name, const AgentList* list, GroupDepth depth,
                                        std::set<std::string>& path, const TreeBuild& build) {
  const TGroupPaths& paths = build.paths;
  auto it = paths.find(name);
  if (it == paths.end()) return nullptr;
  // Tested again for each subgroup, so a database that disappears during a build turns the
  // remaining subgroups into null entries.
  if (Missing(State().GlobalDBPath)) return nullptr;
  const TGroupPath where = it->second;
  const std::string& P = where.PathQuv;
  const std::string& S = where.PathOssec;

  auto g = std::make_unique<TAgentGroup>();
  // Three cases: "root" and the unassigned group allow nothing; "default" takes policies but
  // cannot be removed, renamed or given subgroups; any other name allows everything.
  if (name == "root" || name == kUnassignedAgents)
    SetFlags(*g, false, false, false);
  else if (name == "default")
    SetFlags(*g, false, false, true);
  else
    SetFlags(*g, true, true, true);

  // Only the documents are taken from these pairs and the statuses are dropped, so a policy that
  // fails to load does not stop the group from being built.
  auto av = groupAVGet(name, P);
  g->AV = std::move(av.first);
  auto app = groupAppWhitelistGet(name, P);
  g->AppWhitelist = std::move(app.first);
  g->FW = NewAgentFirewallFromJSON(P + "/agentfw.json").first;
  g->RetentionPolicy = NewRPFromFile(S + "/retention-policy").first;
  g->AuditdPolicy.AuthoritativeLogging = groupAuditdPolicyGet(S);
  g->ExecAuditingPolicy = ExecPolicyOf(P);
  g->RuntimeScenariosPolicy = RuntimeScenariosOf(P);
  g->NightlyUpdateConfig = NewNUCFromFile(S + "/group_nightly_update_config.json").first;
  // The unassigned group never has its agent.conf read, so its block list is empty and
  // AgentConfError stays unset.
  if (name != kUnassignedAgents) g->AgentConf.AgentConfig = groupConfigsGet(P, &g->AgentConfError);
  std::tie(g->ActiveResponseWhiteList, g->ActiveResponseWhiteListIPs) = LoadGroupActiveResponseWhiteList(name);
  // The caller's list maps a group name to positions in its agent vector. A position outside the
  // vector is skipped, and a group the list does not name simply has no agents. With kDocuments
  // neither branch runs.
  if (depth == GroupDepth::kTree && list) {
    if (auto at = list->groups.find(name); at != list->groups.end())
      for (int pos : at->second)
        if (pos >= 0 && static_cast<std::size_t>(pos) < list->agents.size()) g->Agents.push_back(list->agents[pos]);
  } else if (depth == GroupDepth::kTree) {
    auto listed = groupAgentsGet(name, build.inventory, build.isolated);
    g->Agents = std::move(listed.agents);
    g->AgentsListingFailed = listed.failed;
  }
  g->FIMs = groupFIMGetFrom(name, P, &build.fim_fallbacks);
  g->FirewallMapping = LoadGroupFirewallMapping(name);
  g->FimMaintenance = groupFimMaintenanceGet(name);

  g->Name = name;
  g->NameParent = where.Parent;
  g->PathQuv = P;
  g->PathOssec = S;
  // Has to follow the loading of both FIMs and AgentConf above; run earlier, it would find nothing
  // to merge or have its additions overwritten.
  syncFIMFromAgentConfigs(*g);

  // The name goes in before the loop, which also stops a group listed as its own parent, and comes
  // out afterwards, so the set holds just the ancestors of the group being built.
  if (depth == GroupDepth::kTree && name != kUnassignedAgents) {
    path.insert(name);
    for (const auto& [child, at] : paths) {
      if (at.Parent != name || path.contains(child)) continue;
      g->Groups[child] = GroupGetOn(child, list, depth, path, build);
    }
    path.erase(name);
  }
  return g;
}

// Gives a key for comparing paths, not one to store. For Windows, " C:\Data\Logs " becomes
// "c:/data/logs"; elsewhere only the outer blanks go, so case still matters.
std::string NormalisedPath(std::string_view text, bool windows) {
  std::string out(core::TrimSpace(text));
  if (!windows) return out;
  std::replace(out.begin(), out.end(), '\\', '/');
  return documents::Lower(out);
}

}  // namespace

c_ossec_typedef::TExecAuditingPolicy ExecAuditingPolicyOf(const documents::execauditing::Config& c) {
  c_ossec_typedef::TExecAuditingPolicy p;
  p.Exec = c.Exec;
  p.ContainersOnly = c.ContainersOnly;
  p.MaxEps = c.MaxEps;
  p.Profile = c.Profile;
  p.ProcessNetwork = c.ProcessNetwork;
  p.ProcessExit = c.ProcessExit;
  p.HashExec = c.HashExec;
  p.HashMd5 = c.HashMd5;
  p.Pipeline = c.Pipeline;
  p.SuppressAgent = c.SuppressAgent;
  p.StartupQuietSec = c.StartupQuietSec;
  p.Mode = c.Mode;
  p.Rules = c.Rules;
  return p;
}

// Appends without clearing `out` or removing duplicates, so an agent held by two groups appears
// twice. Null subgroups are skipped.
void TAgentGroup::getAllAgentsRecurse(std::vector<TAgent>& out) const {
  out.insert(out.end(), Agents.begin(), Agents.end());
  for (const auto& [name, sub] : Groups)
    if (sub) sub->getAllAgentsRecurse(out);
}

TAgentGroup GroupGetRoot(const AgentList* agents) {
  AgentList own;
  // `own` is declared outside this block because `agents` points to it for the rest of the build.
  if (!agents) {
    own = AgentListGet();
    agents = &own;
  }
  TAgentGroup root;
  SetFlags(root, false, true, false);
  root.Name = "root";
  root.PathQuv = kAgentsRoot;
  root.PathOssec = std::string(kSharedRoot) + "/";
  const TreeBuild build(false);  // the agents are listed above
  for (const auto& [name, at] : build.paths) {
    if (!at.Parent.empty()) continue;
    // Each top-level group starts with no ancestors; the set must not carry over from a sibling.
    std::set<std::string> path;
    root.Groups[name] = GroupGetOn(name, agents, GroupDepth::kTree, path, build);
  }
  return root;
}

std::unique_ptr<TAgentGroup> GroupGet(const std::string& name, const AgentList* agents, GroupDepth depth) {
  std::set<std::string> path;
  // The temporary TreeBuild lives until the full expression ends, which covers the whole recursion
  // that refers to it. The inventory is loaded only when agents are wanted and no list was given.
  return GroupGetOn(name, agents, depth, path, TreeBuild(depth == GroupDepth::kTree && !agents));
}

std::vector<TAgentConfig> groupConfigsGet(const std::string& dir, std::optional<core::Error>* error) {
  const std::string path = dir + "/agent.conf";
  c_ossec_typedef::TAgentConfigs configs;
  // A missing file is logged like any other failure but leaves `error` unset, so callers can tell
  // "no configuration" from "configuration unreadable". On success `error` is not cleared.
  if (auto read = configs.FromFile(path); !read) {
    ErrorLog(0, fmt::format("{}: {}", path, read.error()));
    if (error && !Missing(path)) *error = read.error();
    return {};
  }
  return std::move(configs.AgentConfig);
}

core::Result<FIM> agentGroupFIMGet(const std::string& name, const std::string& dir, const std::string& os) {
  return LoadGroupFIM(name, dir, os, nullptr);
}

std::vector<FIM> groupFIMGet(const std::string& name, const std::string& dir) {
  return groupFIMGetFrom(name, dir, nullptr);
}

std::pair<md::Malware, core::Status> groupAVGet(const std::string& name, const std::string& dir) {
  const std::string G = dir + "/malware-detection.json";
  const std::string candidates[] = {G, std::string(documents::paths::kAgentsDir) + "/template-malware-detection.json",
                                    documents::paths::kMalwareDetection};
  std::optional<md::Malware> won;
  documents::WithError<md::Malware> last;
  // The first candidate that loads wins: the group's own document, then the template, then the
  // manager's. If none does, the value and error of the last one tried are returned.
  for (const auto& c : candidates) {
    last = md::New(c);
    if (!last.Err) {
      won = std::move(last.Value);
      break;
    }
  }
  if (!won)
    return {std::move(last.Value), core::Fail("groupAVGet:error:no candidate matched:{}", *last.Err)};

  md::Malware& m = *won;
  const std::string H = fmt::format("{}/{}/malware-detection", kSharedRoot, name);
  const bool has_settings = m.Settings && !m.Settings->empty();
  // The copies are refreshed when either file is missing, or when the policy has settings but the
  // shared text shows none. Otherwise the document is returned as loaded, without Normalize.
  if (Missing(G) || Missing(H) || (has_settings && !SharedHolds(H, "setting,"))) {
    m.Normalize();
    (void)WriteJsonIfChanged(G, m);
    // The agent-side copy keeps its owner; only its bytes are the product's.
    (void)WriteSharedFile(H, m.V5Text(), 0644, static_cast<uid_t>(-1), static_cast<gid_t>(-1));
  }
  return {std::move(m), {}};
}

std::pair<aw::Policy, core::Status> groupAppWhitelistGet(const std::string& name, const std::string& dir) {
  const std::string G = dir + "/appwhitelist.json";
  const std::string candidates[] = {G, std::string(documents::paths::kAgentsDir) + "/template-appwhitelist.json"};
  std::optional<aw::Policy> won;
  std::vector<std::string> failures;
  for (const auto& c : candidates) {
    auto read = aw::New(c);
    if (!read.Err) {
      // A file that loads without error but yields no policy gives the built-in default; the
      // template is then not consulted.
      won = read.Value ? std::move(*read.Value) : aw::Default();
      break;
    }
    if (c == G)
      ErrorLog(0, fmt::format("groupAppWhitelistGet:warning:primary load failed path={} err={}", c, *read.Err));
    failures.push_back(fmt::format("{}: {}", c, *read.Err));
  }
  if (!won)
    return {aw::Policy{}, core::Fail("groupAppWhitelistGet:error:no candidate matched:{}", fmt::join(failures, "; "))};

  aw::Policy& p = *won;
  const std::string S = fmt::format("{}/{}", kSharedRoot, name);
  const std::string F = S + "/fapolicyd-policy", A = S + "/applocker-policy";
  const bool has_settings = !p.Settings.empty();
  // The fapolicyd marker is required only when the policy has settings, the AppLocker marker in
  // every case.
  const bool stale = Missing(G) || Missing(F) || Missing(A) || (has_settings && !SharedHolds(F, "setting,")) ||
                     !SharedHolds(A, "enforcement_mode");
  if (!stale) return {std::move(p), {}};

  p.normalize();
  // The JSON document is written first, then the two shared files. A failure stops there, returns
  // an empty policy, and leaves the earlier writes in place.
  if (auto w = WriteJsonIfChanged(G, p); !w)
    return {aw::Policy{}, core::Fail("groupAppWhitelistGet:write:{}:error:{}", G, w.error())};
  // Written through the group directory without following links and handed to the HIDS user
  // through the new file's descriptor; equal bytes are left alone.
  if (auto w = WriteSharedFile(F, p.SharedText(), 0644, OssecUid(), OssecGid()); !w)
    return {aw::Policy{}, core::Fail("groupAppWhitelistGet:write:{}:error:{}", F, w.error())};
  if (auto w = WriteSharedFile(A, p.SharedAppLockerText(), 0644, OssecUid(), OssecGid()); !w)
    return {aw::Policy{}, core::Fail("groupAppWhitelistGet:write:{}:error:{}", A, w.error())};
  return {std::move(p), {}};
}

TFimMaintenance groupFimMaintenanceGet(const std::string& name) { return documents::fimmaintenance::Load(name); }

// Only adds entries, never changes or removes one, so a second run over the same group adds
// nothing.
void syncFIMFromAgentConfigs(TAgentGroup& group) {
  // By position: the list grows while the blocks are walked.
  std::map<std::string, std::size_t> index;
  // Keys are lower-cased, so "Linux" and "linux" share a document; if two documents have the same
  // OS, the later one receives the additions.
  for (std::size_t i = 0; i < group.FIMs.size(); ++i)
    if (!group.FIMs[i].OS.empty()) index[documents::Lower(group.FIMs[i].OS)] = i;

  for (const TAgentConfig& block : group.AgentConf.AgentConfig) {
    // A block that names no OS is not merged into any document.
    if (block.OS.empty()) continue;
    const std::string key = documents::Lower(block.OS);
    auto at = index.find(key);
    if (at == index.end()) {
      FIM added;
      added.OS = block.OS;
      group.FIMs.push_back(std::move(added));
      // The new document is the last element: with four already there, the push makes five and the
      // index is 4. Recording it lets a later block for the same OS reuse it.
      at = index.emplace(key, group.FIMs.size() - 1).first;
    }
    FIM& doc = group.FIMs[at->second];
    const bool windows = documents::EqualFold(doc.OS, "windows");
    // Rebuilt for each block, so entries added by an earlier block for the same OS count as
    // already present.
    std::set<std::string> watched, ignored;
    if (doc.Watch)
      for (const auto& w : *doc.Watch) watched.insert(NormalisedPath(w.Path, windows));
    if (doc.Ignore)
      for (const auto& i : *doc.Ignore) ignored.insert(NormalisedPath(i.Path, windows));

    for (const auto& d : block.Syscheck.Directories) {
      std::string norm = NormalisedPath(d.Value, windows);
      // Blank paths are dropped, and of two equal paths the first keeps its options, even when the
      // second has different ones.
      if (norm.empty() || watched.contains(norm)) continue;
      fi::Watch w;
      // The path is stored as agent.conf spells it; the normalised form serves only the duplicate
      // test.
      w.Path = d.Value;
      w.Realtime = d.Realtime;
      w.WhoData = d.WhoData;
      w.DiffSizeLimit = d.DiffSizeLimit;
      w.CheckAll = d.CheckAll;
      w.CheckSum = d.CheckSum;
      w.CheckSha1sum = d.CheckSHA1Sum;
      w.CheckMd5sum = d.CheckMd5Sum;
      w.CheckSha256sum = d.CheckSHA256Sum;
      w.CheckSize = d.CheckSize;
      w.CheckOwner = d.CheckOwner;
      w.CheckGroup = d.CheckGroup;
      w.CheckPerm = d.CheckPerm;
      w.CheckAttrs = d.CheckAttrs;
      w.CheckMtime = d.CheckMtime;
      w.CheckInode = d.CheckInode;
      w.Restrict = d.Restrict;
      w.Tags = d.Tags;
      w.RecursionLevel = d.RecursionLevel;
      w.FollowSymbolicLink = d.FollowSymlink;
      w.ReportChanges = d.ReportChanges;
      // The list is created only when there is an entry to add, so an absent list otherwise stays
      // absent.
      if (!doc.Watch) doc.Watch.emplace();
      doc.Watch->push_back(std::move(w));
      watched.insert(std::move(norm));
    }
    for (const auto& i : block.Syscheck.Ignore) {
      std::string norm = NormalisedPath(i.Value, windows);
      // Only the path is compared: an entry with the same path but another type counts as a
      // duplicate.
      if (norm.empty() || ignored.contains(norm)) continue;
      if (!doc.Ignore) doc.Ignore.emplace();
      doc.Ignore->push_back(fi::Ignore{.Path = i.Value, .PathOriginal = {}, .Type = i.Type});
      ignored.insert(std::move(norm));
    }
  }
}

}  // namespace c_ossec
