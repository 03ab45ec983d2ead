/*
 * Builds the daily glacier job from the rule overrides, or removes it. In fix mode
 * scanGlacierArchive reads the rules and hands the entries to PlanGlacierJob, which has
 * GlacierJobLines fill in the template for each usable entry. The plan only describes what to do;
 * the scan then reports its refusals and log lines and touches the job file last. A rules document
 * that cannot be read or parsed ends the scan before any plan is made, so the installed job stays.
 */
#include "hids/c_ossec_glacier.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/json.h"
#include "core/shell.h"
#include "core/wu_file.h"
#include "documents/document.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

using documents::rulesuser::Glacier;

// Ties a text searched for in the template to the entry member that fills it. `field` names the
// member in refusals, so the value itself need not be shown, and `secret` keeps the change out of
// the log.
struct Placeholder {
  const char* pattern;
  const char* field;
  std::string Glacier::* member;
  bool secret;
};

const Placeholder kPlaceholders[] = {
    {"@@TYPE@@", "rule_type", &Glacier::RuleType, false},
    {"@@VAULT@@", "value_name", &Glacier::ValueName, false},
    {"@@AWS_ACCESS_KEY_ID", "access_key", &Glacier::AccessKey, true},
    {"@@AWS_SECRET_ACCESS_KEY", "secret_key", &Glacier::SecretKey, true},
    {"@@REGION@@", "region", &Glacier::Region, false},
    {"@@DAYS@@", "retention", &Glacier::Retention, false},
};

}  // namespace

// With region eu-west-1, the line REGION=@@REGION@@ splits into REGION and @@REGION@@ and becomes
// REGION='eu-west-1'. The caller's `changed` is only ever set here, never cleared, so it carries
// over from one entry to the next.
std::vector<std::string> GlacierJobLines(const std::vector<std::string>& tmpl, const Glacier& entry, bool& changed,
                                         std::vector<std::string>& log) {
  std::vector<std::string> lines = tmpl;
  for (std::string& line : lines) {
    for (const Placeholder& p : kPlaceholders) {
      if (line.find(p.pattern) == std::string::npos) continue;
      auto eq = line.find('=');
      // A placeholder on a line without "=", in a comment for instance, stays as it is.
      if (eq == std::string::npos) continue;
      std::string first = line.substr(0, eq);
      auto next = line.find('=', eq + 1);
      // The comparison takes the text up to a second "=", if there is one: for A=b=c it is b.
      std::string second = line.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
      // Single-quoted, the job's shell takes the value as one literal word.
      std::string value = core::ShellQuote(entry.*p.member);
      if (second == value) continue;
      line = first + "=" + value;
      changed = true;
      if (!p.secret) log.push_back(fmt::format("c_ossec.Scan: glacier archive option {} changed to {}", first, value));
    }
  }
  return lines;
}

// The order of entries decides: enabled then disabled ends in kRemove, while disabled then enabled
// ends in kWrite once a line has changed.
TGlacierPlan PlanGlacierJob(const std::vector<Glacier>& entries,
                            const std::function<std::vector<std::string>()>& read_template) {
  TGlacierPlan plan;
  if (entries.empty()) {
    plan.action = TGlacierPlan::Action::kRemove;
    return plan;
  }
  bool changed = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Glacier& entry = entries[i];
    if (!entry.Enabled) {
      plan.action = TGlacierPlan::Action::kRemove;
      // Drops the job an earlier entry may have left, so a removal plan carries no bytes.
      plan.bytes.clear();
      continue;
    }
    // A NUL byte cannot be carried by the job's shell: the entry would not say what it says.
    const Placeholder* bad = nullptr;
    for (const Placeholder& p : kPlaceholders) {
      if ((entry.*p.member).find('\0') != std::string::npos) bad = &p;
    }
    if (bad) {
      // Entries are counted from 1 in the message. A refused entry leaves the action chosen by
      // earlier ones standing.
      plan.refused.push_back(fmt::format("glacier entry {}: value not allowed: {}", i + 1, bad->field));
      continue;
    }
    std::vector<std::string> lines = GlacierJobLines(read_template(), entry, changed, plan.log);
    if (changed) {
      plan.action = TGlacierPlan::Action::kWrite;
      plan.bytes = JoinLines(lines);
    }
  }
  return plan;
}

void scanGlacierArchive(TScanRun& run) {
  if (!run.Fix()) return;
  auto text = wu_file::FileReadBytes(kRulesOverrides);
  if (!text) {
    run.Error(fmt::format("c_ossec.Scan: failed to read {}/rules.json for glacier archive generation - {}",
                          kOverridesDir, text.error().text()));
    return;
  }
  documents::rulesuser::Rules rules;
  if (!core::json::Read(*text, rules)) {
    // The parser's own text may quote the document, keys included.
    run.Error(fmt::format("c_ossec.Scan: unmarshal err for glacier archive generation - {}",
                          documents::OpaqueJsonError(kRulesOverrides, *text).text()));
    return;
  }
  // An unreadable template gives no lines, hence no change: an enabled entry then asks for no
  // write, and alone it leaves the installed job in place.
  TGlacierPlan plan = PlanGlacierJob(rules.Glacier, [] {
    core::LinesRead read = wu_file::FileReadStrings(kGlacierTemplate);
    return read.status ? std::move(read.lines) : std::vector<std::string>{};
  });
  for (const std::string& why : plan.refused) run.Error(fmt::format("c_ossec.Scan: glacier archive {}", why));
  for (const std::string& line : plan.log) run.Debug(4, line);
  switch (plan.action) {
    case TGlacierPlan::Action::kNone: break;
    case TGlacierPlan::Action::kRemove:
      if (auto s = RemoveSideFile(run, kGlacierJob, SideFile::kPlain); !s)
        run.Error(fmt::format("c_ossec.Scan: glacier archive remove err: {}", s.error().text()));
      break;
    case TGlacierPlan::Action::kWrite:
      // Exactly 0700 before the rename, also over an existing file: the job holds the keys.
      if (auto s = WriteSideFile(run, kGlacierJob, plan.bytes, kGlacierJobMode, SideFile::kPlain,
                                 core::WriteMode::Exact(kGlacierJobMode));
          !s)
        run.Error(fmt::format("c_ossec.Scan: glacier archive write err: {}", s.error().text()));
      break;
  }
}

}  // namespace c_ossec
