#include "hids/c_ossec_agent_ignore.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "core/path.h"
#include "core/text.h"
#include "core/xml.h"
#include "documents/paths.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

using documents::rulesossec::RuleFile;
using documents::rulesossec::RulesXML_Rule;

bool Digits(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An agent name enters the hostname and the description of its rule; an empty one would leave
// a rule that matches every agent.
core::Status NameAllowed(const std::string& name) {
  if (name.empty() || documents::HasControlByte(name) || !core::xml::CheckDialectText("rule", "hostname", name))
    return core::Fail("agent {}: name the rule file cannot hold", core::Quote(name));
  return {};
}

// The new file's text, or why the file is to be left as it is.
core::Result<std::string> WantedRules() {
  const std::string path = documents::paths::kAgentIgnoreList;
  auto doc = documents::agentignore::NewAgentIgnores(path);
  if (doc.Err) {
    if (!documents::IsMissing(path)) return std::unexpected(*doc.Err);
    doc.Value = {};
  }
  auto file = agentIgnoreToXML(doc.Value);
  if (!file) return std::unexpected(file.error());
  return file->Marshal();
}

}  // namespace

core::Result<RuleFile> agentIgnoreToXML(const documents::agentignore::AgentIgnores& doc) {
  RuleFile file;
  file.FileName = kAgentIgnoreRules;
  auto& group = file.Data.Group.emplace_back();
  group.Name = kAgentIgnoreGroup;
  int id = kAgentIgnoreFirstRuleId;
  // The maps hold their keys in byte order: an unchanged document gives the same text.
  for (const auto& [agent, ignore] : doc.Agents) {
    if (auto s = NameAllowed(agent); !s) return std::unexpected(s.error());
    if (!ignore.RuleIds || ignore.RuleIds->empty()) continue;
    bool all = false;
    std::string if_sid;
    for (const auto& [rule, _] : *ignore.RuleIds) {
      if (rule == "all") {
        all = true;
        continue;
      }
      if (!Digits(rule))
        return core::Fail("agent {}: rule id {} is neither \"all\" nor a number", core::Quote(agent), core::Quote(rule));
      if (!if_sid.empty()) if_sid += ',';
      if_sid += rule;
    }
    auto r = std::make_shared<RulesXML_Rule>();
    r->Id = std::to_string(id++);
    r->Level = "0";
    r->Hostname = agent;
    r->Description = {fmt::format("Rule ignores for agent {}", agent)};
    if (!all) r->IfSID = std::move(if_sid);
    group.Rule.push_back(std::move(r));
  }
  return file;
}

void scanOssecAgentIgnore(TScanRun& run) {
  TestResult r = hxscan::NewTestResult("OSSEC Ignore rules check", "c_ossec", "", "info", run.Fix());
  auto wanted = WantedRules();
  if (!wanted) {
    r.SetResult("fail", "error", wanted.error().text());
    Print(run.context, r);
    return;
  }
  auto existing = documents::rulesossec::NewRuleFile(documents::paths::kHidsRulesD, kAgentIgnoreRules);
  // A missing or unreadable file is the empty one. A group without rules renders as blank lines:
  // every blank text is the empty one.
  std::string current = existing.Value.Marshal().value_or(std::string());
  if (core::TrimSpace(current).empty()) current.clear();
  if (core::TrimSpace(*wanted).empty()) wanted->clear();
  if (*wanted == current) {
    r.SetResult("pass", "verified", "");
  } else if (!run.Fix()) {
    r.SetResult("fail", "not fixed", "not running in fix mode");
  } else {
    const std::string path = core::Join({documents::paths::kHidsRulesD, kAgentIgnoreRules});
    auto done = wanted->empty() ? RemoveSideFile(run, path, SideFile::kAwaitsRestart)
                                                 : WriteSideFile(run, path, *wanted, 0644, SideFile::kAwaitsRestart);
    if (!done) {
      r.SetResult("fail", "error", done.error().text());
    } else {
      r.SetResult("pass", "fixed", "");
      // The manager loads the new rules with the restart the run queues.
      run.changes_made = true;
    }
  }
  Print(run.context, r);
}

}  // namespace c_ossec
