/*
 * Turns the user's rule overrides into the remote and syslog_output lists of the run's
 * configuration. Each builder copies the overrides into entries and collects a message per refused
 * value; the step stores a list only when it has no refusals. Remote entries pass through a merge
 * that keeps one secure entry, while syslog outputs replace the current list outright. The two
 * lists are handled independently, so a refused remote value does not hold back the outputs.
 */
#include "hids/c_ossec_syslog.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "documents/paths.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_compare.h"

namespace c_ossec {

using c_ossec_typedef::TConfigRemote;
using c_ossec_typedef::TConfigSyslogOutput;

namespace {

// Collects the refusal of one value, naming section, entry and field.
struct Refusals {
  std::string_view section;
  // Refers to the builder's own result, so the messages land directly in the list it returns.
  std::vector<std::string>& out;

  // The entry number is the zero-based position in the overrides. A bad port in the first remote
  // override reads "remote entry 0: port: " followed by the reason.
  void Check(std::size_t entry, std::string_view field, std::string_view value) {
    if (auto s = ValueAllowed(fmt::format("{}.{}", section, field), value); !s)
      out.push_back(fmt::format("{} entry {}: {}: {}", section, entry, field, s.error().text()));
  }
  // Does not stop at the first bad value: two refused addresses in one entry give two messages.
  void Check(std::size_t entry, std::string_view field, const std::vector<std::string>& values) {
    for (const std::string& v : values) Check(entry, field, v);
  }
};

bool IsSecure(const TConfigRemote& r) { return r.Connection == "secure"; }

// {"a", "b"} gives "a|b", a single group has no separator, and an empty list gives an empty
// string.
std::string JoinGroups(const std::vector<std::string>& groups) {
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) out += '|';
    out += groups[i];
  }
  return out;
}

}  // namespace

TBuiltList<TConfigRemote> RemotesFromOverrides(const std::vector<documents::rulesuser::Syslog>& overrides) {
  TBuiltList<TConfigRemote> out;
  Refusals check{"remote", out.refused};
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    const auto& e = overrides[i];
    TConfigRemote r;
    r.Connection = e.RuleType;
    r.Port = e.Port;
    r.Protocol = e.Protocol;
    r.AllowedIPs = e.IpsAllowed;
    r.DenyIPs = e.IpsDenied;
    check.Check(i, "connection", r.Connection);
    check.Check(i, "port", r.Port);
    check.Check(i, "protocol", r.Protocol);
    check.Check(i, "allowed-ips", r.AllowedIPs);
    check.Check(i, "denied-ips", r.DenyIPs);
    // The entry is added even when one of its values was refused, so a caller must look at refused
    // before using entries.
    out.entries.push_back(std::move(r));
  }
  return out;
}

TBuiltList<TConfigSyslogOutput> SyslogOutputsFromOverrides(
    const std::vector<documents::rulesuser::AlertsOutput>& overrides) {
  TBuiltList<TConfigSyslogOutput> out;
  Refusals check{"syslog_output", out.refused};
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    const auto& e = overrides[i];
    TConfigSyslogOutput s;
    s.Server = e.Server;
    s.Port = e.Port;
    // Mapped before the checks below, so they see the level that would be written and not the
    // user's "any" or "0".
    s.Level = (e.Level == "any" || e.Level == "0") ? std::string("1") : e.Level;
    s.Group = JoinGroups(e.Groups);
    s.RuleID = e.RuleId;
    s.Location = e.Location;
    s.UseFqdn = e.UseFqdn;
    s.Format = e.Format;
    const std::pair<const char*, const std::string*> fields[] = {
        {"server", &s.Server},     {"port", &s.Port},         {"level", &s.Level},
        {"group", &s.Group},       {"rule_id", &s.RuleID},    {"location", &s.Location},
        {"use_fqdn", &s.UseFqdn}, {"format", &s.Format},
    };
    for (auto [field, value] : fields) check.Check(i, field, *value);
    out.entries.push_back(std::move(s));
  }
  return out;
}

// Order does not count: current {A, B} against built {B, A} is no change, though the step still
// stores the built order.
bool SyslogOutputChanged(const std::vector<TConfigSyslogOutput>& current,
                         const std::vector<TConfigSyslogOutput>& built) {
  if (current.size() != built.size()) return true;
  return std::any_of(built.begin(), built.end(), [&](const TConfigSyslogOutput& b) {
    return std::find(current.begin(), current.end(), b) == current.end();
  });
}

TRemoteMerge mergeRemoteConfig(const std::vector<TConfigRemote>& current, const std::vector<TConfigRemote>& built,
                               bool server, bool fix) {
  TRemoteMerge out;
  // Points into one of the two input lists, so it holds only while they stay untouched; the entry
  // is copied into the result.
  const TConfigRemote* secure = nullptr;
  for (const auto* list : {&current, &built}) {
    auto it = std::find_if(list->begin(), list->end(), IsSecure);
    if (it != list->end()) {
      secure = &*it;
      break;
    }
  }
  if (secure) out.merged.push_back(*secure);
  // Further secure entries are skipped here, so at most one remains. Current {secure A, syslog B}
  // with built {secure C, syslog D} gives {secure A, syslog D}: B goes because the overrides no
  // longer hold it.
  for (const TConfigRemote& r : built) {
    if (!IsSecure(r)) out.merged.push_back(r);
  }
  if (!secure && server && fix) {
    TConfigRemote empty;
    empty.Connection = "secure";
    out.merged.insert(out.merged.begin(), std::move(empty));
    out.changed = true;
    return out;
  }
  // Equal lengths must be settled first, since the loop below indexes both lists with the same i.
  if (out.merged.size() != current.size()) {
    out.changed = true;
    return out;
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    if (!c_ossec_typedef::IsEqual(out.merged[i], current[i]) || !c_ossec_typedef::IsEqual(current[i], out.merged[i])) {
      out.changed = true;
      break;
    }
  }
  return out;
}

void scanSyslog(TScanRun& run) {
  auto rules = documents::rulesuser::New(documents::paths::kUserRules);
  if (rules.Err) return;
  auto& doc = run.config;

  auto remotes = RemotesFromOverrides(rules.Value.Syslog);
  if (!remotes.refused.empty()) {
    // One bad value leaves the list as read.
    for (const std::string& why : remotes.refused) run.Error(fmt::format("c_ossec.scanSyslog:error:{}", why));
  } else {
    TRemoteMerge merge = mergeRemoteConfig(doc.Remote, remotes.entries, run.state.Server, run.Fix());
    // Stored whether or not a change was found; the mark alone depends on the comparison.
    doc.Remote = std::move(merge.merged);
    if (merge.changed) run.changes_made = true;
  }

  auto outputs = SyslogOutputsFromOverrides(rules.Value.AlertsOutput);
  if (!outputs.refused.empty()) {
    for (const std::string& why : outputs.refused) run.Error(fmt::format("c_ossec.scanSyslog:error:{}", why));
    return;
  }
  // The comparison needs both lists intact, so it runs before the move replaces the current one.
  if (SyslogOutputChanged(doc.SysLogOutput, outputs.entries)) run.changes_made = true;
  doc.SysLogOutput = std::move(outputs.entries);
}

}  // namespace c_ossec
