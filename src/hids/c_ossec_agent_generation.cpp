/*
 * Generates agent.conf for the agent groups by walking the group tree from the root and handing
 * the merged blocks down to subgroups. A group's file integrity and exec auditing settings go into
 * its own configuration first, which is then merged into the working blocks and written to
 * PathQuv. Only a file the verifier accepts is published to PathOssec. Side files travel between
 * the same two directories but are compared by hash instead of verified. Failures go to the error
 * log; a group whose agent.conf failed to load also ends the walk below it.
 */
#include "hids/c_ossec_agent_generation.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "core/files.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "core/wu_exec.h"
#include "core/xml.h"
#include "documents/execauditing.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_fim.h"
#include "hids/c_ossec_group_files.h"
#include "hids/c_ossec_localfile_templates.h"
#include "hids/c_ossec_state.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

using c_ossec_typedef::TAgentConfig;
using c_ossec_typedef::TAgentConfigs;
using c_ossec_typedef::TConfigWodleSysCollector;
namespace ea = documents::execauditing;

namespace {

constexpr const char* kLog = "c_ossec.scanAgentsRecurse";

std::string LowerTrim(std::string_view s) {
  std::string out(core::TrimSpace(s));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Uses lstat, so a dangling link counts as present. Errors other than ENOENT, such as a denied
// directory, also do not count as missing.
bool Missing(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The shipped rules first, then the group's; of rules equal in kind, field, match type, value and
// action (conditions aside) the first stays.
std::vector<ea::FilterRule> WithShippedRules(const std::vector<ea::FilterRule>& own) {
  std::vector<ea::FilterRule> all = ea::DefaultShippedRules();
  all.insert(all.end(), own.begin(), own.end());
  // Compared field by field: a "|" inside a value must not make two rules one.
  std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
  std::vector<ea::FilterRule> out;
  for (auto& r : all)
    if (seen.emplace(r.Kind, r.Field, r.MatchType, r.Value, r.Action).second) out.push_back(std::move(r));
  return out;
}

// Reloads the group's documents and merges each one into the group's syscheck block for its OS.
// The filtering is done on a copy, so g.FIMs keeps the documents as loaded.
void MergeFIMs(TAgentGroup& g) {
  g.FIMs = groupFIMsReload(g.Name, g.PathQuv);
  // Only the exact value "no" removes the two log ignores; an unset setting leaves them in place.
  const bool nolog = quv_config::QUVConfig().Get("HIDS_AGENT_FIM_NOLOG") == "no";
  for (const FIM& doc : g.FIMs) {
    FIM copy = doc;
    if (nolog && copy.Ignore)
      std::erase_if(*copy.Ignore, [](const documents::fileintegrity::Ignore& i) {
        return i.Path == "/opt/*/logs" || i.Path == "*.log";
      });
    copy.NormalizePaths();
    (void)g.AgentConf.SyscheckMerge(copy.OS, fimToSyscheck(copy, false, "", ""));
  }
}

// A load failure is logged and skips the merge, leaving the group's syscheck as MergeFIMs left it.
void MergeExecAuditing(TAgentGroup& g) {
  auto loaded = ea::Load(g.PathQuv);
  if (loaded.Err) {
    ErrorLog(0, fmt::format("{}:error:exec-auditing:{}:{}", kLog, g.Name, *loaded.Err));
    return;
  }
  c_ossec_typedef::TExecAuditingPolicy policy = ExecAuditingPolicyOf(loaded.Value);
  // Shipped rules join in only when auditing is on; otherwise the policy keeps just the group's
  // own rules.
  if (LowerTrim(policy.Exec) == "yes") policy.Rules = WithShippedRules(policy.Rules);
  if (!policy.Rules.empty()) {
    // Called here only for its error: a bad rule is logged, and the policy is still merged below.
    auto lists = c_ossec_typedef::RuntimeTelemetryFromFilterRulesWithLog(policy.Rules);
    if (!lists.Error) ErrorLog(0, fmt::format("{}:error:exec-auditing-rules:{}:{}", kLog, g.Name, lists.Error.error()));
  }
  (void)g.AgentConf.SyscheckMergeRuntimeTelemetry("Linux", policy.ToRuntimeTelemetryXML());
}

// B holds P as it was before this generation; an equal B is left alone.
void RefreshBackup(const std::string& P, const std::string& B) {
  struct stat st{};
  // No current file means there is no earlier state to keep, so an old backup is removed too.
  if (::stat(P.c_str(), &st) != 0 && errno == ENOENT) {
    if (auto s = RemoveSharedFile(B); !s) ErrorLog(0, fmt::format("{}:error:copy backup:{}", kLog, s.error()));
    return;
  }
  auto bytes = core::ReadFile(P);
  if (!bytes) {
    ErrorLog(0, fmt::format("{}:error:copy backup:{}", kLog, bytes.error()));
    return;
  }
  if (auto present = core::ReadRegularFileNoFollow(B); present && *present == *bytes) return;
  // B is replaced as a new file: a link or FIFO there is removed, never written through.
  if (!Missing(B) && !core::ReadRegularFileNoFollow(B)) {
    if (auto s = RemoveSharedFile(B); !s) {
      ErrorLog(0, fmt::format("{}:error:copy backup:{}", kLog, s.error()));
      return;
    }
  }
  if (auto s = WriteSharedFile(B, *bytes, st.st_mode & 0777, static_cast<uid_t>(-1), static_cast<gid_t>(-1)); !s)
    ErrorLog(0, fmt::format("{}:error:copy backup:{}", kLog, s.error()));
}

// Copies one side file from PathQuv to PathOssec when the contents differ. A missing, irregular,
// unreadable or empty source counts as success and leaves the destination alone, so deleting the
// source does not withdraw a copy already published.
core::Status ApplySideFile(const TAgentGroup& g, std::string_view file, std::string_view op) {
  const std::string src = fmt::format("{}/{}", g.PathQuv, file);
  const std::string dst = fmt::format("{}/{}", g.PathOssec, file);
  struct stat st{};
  if (::stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto bytes = core::ReadFile(src);
  if (!bytes || bytes->empty()) return {};
  // Hashing comes before any write, so a hasher without "md5" registered, as before InitZIB, fails
  // the call with the destination untouched.
  auto ours = Hasher().Hash(*bytes, "md5");
  if (!ours) return core::Fail("{} quv hash: {}", file, ours.error());
  // A new copy takes the source's permission bits; an existing one keeps its own and its owner.
  const mode_t mode = st.st_mode & 0777;
  if (Missing(dst)) {
    if (auto s = WriteSharedFileKeep(dst, *bytes, mode); !s) return core::Fail("{} copy: {}", file, s.error());
    DebugLog(2, fmt::format("c_ossec.{}:ok:written {}", op, dst));
    return {};
  }
  auto present = core::ReadRegularFileNoFollow(dst);
  // An empty destination, or one that cannot be read as a regular file, is replaced without
  // comparing hashes.
  if (!present || present->empty()) {
    if (auto s = WriteSharedFileKeep(dst, *bytes, mode); !s) return core::Fail("{} copy: {}", file, s.error());
    return {};
  }
  auto theirs = Hasher().Hash(*present, "md5");
  if (!theirs) return core::Fail("{} ossec hash: {}", file, theirs.error());
  if (*theirs == *ours) return {};
  if (auto s = WriteSharedFileKeep(dst, *bytes, mode); !s) return core::Fail("{} overwrite: {}", file, s.error());
  DebugLog(2, fmt::format("c_ossec.{}:ok:updated {}", op, dst));
  return {};
}

// The block's syscollector wodle as the placement sees it: the first named "syscollector" or
// unnamed, else the first.
const TConfigWodleSysCollector* SyscollectorOf(const TAgentConfig& block) {
  if (!block.Wodle || block.Wodle->WodleSysCollector.empty()) return nullptr;
  for (const auto& w : block.Wodle->WodleSysCollector)
    if (w.Name == "syscollector" || w.Name.empty()) return &w;
  return &block.Wodle->WodleSysCollector.front();
}

// Verifies P and publishes exactly its bytes to S.
void VerifyAndPublish(const std::string& P, const std::string& S, const std::string& verified) {
  wu_exec::ExecResult r = wu_exec::Exec(kVerifyAgentConf, {"-f", P});
  // A verifier that could not be started, or that was killed, has not passed the file.
  const bool not_started = r.ExitCode == 0 && !r.ErrorText.empty();
  if (r.ExitCode != 0 || not_started) {
    std::string err = not_started ? r.ErrorText : std::string(core::TrimSpace(r.StderrBytes));
    ErrorLog(0, fmt::format("{}:error:verification failed:{} stderr={} stdout={}", kLog, P, err,
                            core::TrimSpace(r.StdoutBytes)));
    return;
  }
  DebugLog(2, fmt::format("{}:ok:wrote {}", kLog, P));
  // The text is passed in and not reread from P, so a change to P after the check cannot reach S.
  // The mode is what an ordinary file creation would give under the current umask.
  if (auto s = WriteSharedFileKeep(S, verified, 0666 & ~core::CreationMask()); !s) {
    ErrorLog(0, fmt::format("{}:error:write ossec:{}", kLog, s.error()));
    return;
  }
  DebugLog(2, fmt::format("{}:ok:write {}", kLog, S));
}

}  // namespace

void ScanAgents(TScanRun& run) {
  if (!run.state.Installed) return;
  TAgentGroup root = GroupGetRoot();
  scanAgentsRecurse({}, &root);
}

std::string AgentTemplatePath(std::string_view version) {
  return wu_common::VersionCompare(version, "4.2.0-0000") ? kAgentTemplate42 : kAgentTemplate40;
}

std::vector<FIM> groupFIMsReload(const std::string& name, const std::string& dir) { return groupFIMGet(name, dir); }

// Works on its own copy of the inherited blocks, W, which after this group's merge becomes the
// inheritance of its subgroups.
void scanAgentsRecurse(const TAgentConfigs& inherited, TAgentGroup* group) {
  if (!group) return;
  TAgentGroup& g = *group;
  TAgentConfigs W = inherited;
  DebugLog(2, fmt::format("{}:group:{}  parent:{}", kLog, g.Name, g.NameParent));
  // Returning before the loop over subgroups leaves out the whole subtree, which would otherwise
  // be generated without this group's settings.
  if (g.AgentConfError) {
    ErrorLog(0, fmt::format("{}:error:agent.conf:{}:{}", kLog, g.Name, *g.AgentConfError));
    return;
  }

  // The root and the unassigned group get no file of their own, but their subgroups are still
  // visited with the inherited blocks unchanged.
  if (g.Name != "root" && g.Name != kUnassignedAgents) {
    // A template mismatch is only logged; generation goes on.
    if (auto s = c_ossec_typedef::VerifyTemplate(g.AgentConf.AgentConfig, AgentTemplatePath(State().Version)); !s)
      ErrorLog(0, fmt::format("{}:error:template verify:{}", kLog, s.error()));
    // Both merges change g.AgentConf, so they have to run before it is copied into W.
    MergeFIMs(g);
    MergeExecAuditing(g);

    // A top-level group starts from its own blocks instead of the inherited ones; a deeper group
    // merges its blocks onto its parent's.
    if (g.NameParent.empty() || g.NameParent == "root") W.AgentConfig = g.AgentConf.AgentConfig;
    W.MergeUp(g.AgentConf.AgentConfig);

    const std::string P = g.PathQuv + "/agent.conf";
    const std::string S = g.PathOssec + "/agent.conf";
    // Has to run before ToFile overwrites P, or the backup would hold the new contents. It is kept
    // next to the published file as agent.conf.1.
    RefreshBackup(P, S + ".1");
    ApplyGroupConfigurations(W, g);

    // With no block there is no first block to label; the write below then reports it.
    if (!W.AgentConfig.empty()) {
      auto& labels = W.AgentConfig.front().Labels.Label;
      // Key and value must both match, so a label inherited from a parent group does not stop this
      // group from adding its own.
      const bool labelled = std::any_of(labels.begin(), labels.end(),
                                        [&](const auto& l) { return l.Key == "group" && l.Value == g.Name; });
      if (!labelled) labels.push_back({.Key = "group", .Hidden = "", .Value = g.Name});
    }

    // If P cannot be written, nothing is verified or published and S keeps its previous contents.
    // The subgroups are still processed from W.
    auto [written, text] = W.ToFile(P);
    if (!written)
      ErrorLog(0, fmt::format("{}:error:write quv:{}:{}", kLog, P, written.error()));
    else
      VerifyAndPublish(P, S, text);
  }

  for (auto& [name, sub] : g.Groups) scanAgentsRecurse(cloneAgentConfigs(W), sub.get());
}

// Copies the blocks by encoding them to XML and decoding them again, so the result holds what
// survives that round trip. The wrapper element gives the sibling blocks a single root to decode
// from. If either direction fails, a plain copy is returned, so a subgroup does not lose its
// inheritance.
TAgentConfigs cloneAgentConfigs(const TAgentConfigs& blocks) {
  core::xml::WriteOptions wo;
  wo.raw = true;
  std::string doc = "<TAgentConfigs>";
  for (const TAgentConfig& b : blocks.AgentConfig) {
    auto text = core::xml::Encode("agent_config", b, wo);
    if (!text) return blocks;
    doc += *text;
  }
  doc += "</TAgentConfigs>";
  TAgentConfigs out;
  core::xml::ReadOptions ro;
  ro.raw = true;
  if (auto s = core::xml::DecodeAll(doc, "agent_config", out.AgentConfig, ro); !s) return blocks;
  return out;
}

// The two side files are independent: a failure of the first is logged and the second is still
// tried, and neither stops agent.conf from being written.
void ApplyGroupConfigurations(TAgentConfigs& working, TAgentGroup& group) {
  HealSyscollectorWodlePlacement(&working);
  configAgentLocalFileApplyTemplate(working, group);
  if (auto s = configAgentApplyFirewallMapping(group); !s) ErrorLog(0, s.error().text());
  if (auto s = configAgentApplyActiveResponseWhiteList(group); !s) ErrorLog(0, s.error().text());
}

core::Status configAgentApplyFirewallMapping(const TAgentGroup& group) {
  return ApplySideFile(group, "firewall_mapping", "configAgentApplyFirewallMapping");
}

core::Status configAgentApplyActiveResponseWhiteList(const TAgentGroup& group) {
  return ApplySideFile(group, "active_response_white_list", "configAgentApplyActiveResponseWhiteList");
}

// A block whose name, profile and OS hold nothing but white space also counts as unscoped.
bool agentConfigIsUnscoped(const TAgentConfig& block) {
  return core::TrimSpace(block.Name).empty() && core::TrimSpace(block.Profile).empty() &&
         core::TrimSpace(block.OS).empty();
}

// Gives -1 for a null or empty list, and 0 when every block is scoped. Blocks for Linux and then
// no scope give 1; Linux and Windows give 0.
int unscopedAgentConfigIndex(const TAgentConfigs* config) {
  if (!config || config->AgentConfig.empty()) return -1;
  for (std::size_t i = 0; i < config->AgentConfig.size(); ++i)
    if (agentConfigIsUnscoped(config->AgentConfig[i])) return static_cast<int>(i);
  return 0;
}

// Takes the first entry that is named "syscollector" or unnamed, naming the latter, and appends
// one if there is none. The reference points into the block's vector, so adding or removing
// entries there can invalidate it.
TConfigWodleSysCollector& ensureSyscollectorWodle(TAgentConfig& block) {
  if (!block.Wodle) block.Wodle.emplace();
  auto& list = block.Wodle->WodleSysCollector;
  for (auto& w : list) {
    if (w.Name == "syscollector") return w;
    if (w.Name.empty()) {
      w.Name = "syscollector";
      return w;
    }
  }
  list.emplace_back().Name = "syscollector";
  return list.back();
}

// Gathers the syscollector settings in one target block, U. With a Linux block holding them at 0
// and an unscoped block without them at 1, they move to 1 and are cleared from 0.
void HealSyscollectorWodlePlacement(TAgentConfigs* config) {
  const int u = unscopedAgentConfigIndex(config);
  if (u < 0) return;
  auto& blocks = config->AgentConfig;
  const std::size_t U = static_cast<std::size_t>(u);
  // If the target already has an entry it wins, and those in other scoped blocks are discarded
  // below without being merged. Otherwise the first block that has one supplies it.
  if (!SyscollectorOf(blocks[U])) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i == U) continue;
      const TConfigWodleSysCollector* found = SyscollectorOf(blocks[i]);
      if (!found) continue;
      TConfigWodleSysCollector moved = *found;
      // The whole entry is assigned over the target's, name included, so an unnamed source has to
      // be named first.
      moved.Name = "syscollector";
      ensureSyscollectorWodle(blocks[U]) = std::move(moved);
      break;
    }
  }
  // Other unscoped blocks keep their entries. The target is skipped by index because it may itself
  // be scoped, when no unscoped block exists.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i != U && !agentConfigIsUnscoped(blocks[i]) && blocks[i].Wodle) blocks[i].Wodle->WodleSysCollector.clear();
}

}  // namespace c_ossec
