/*
 * Turns the notify entries of the file integrity document into a generated rules file and a
 * matching email_alerts list, tied together by rule id: each rule written gets one alert with the
 * same id. NotifyRules works on values alone and touches no file; scanNotify loads the entries,
 * has the plan made and compares it with the disk. A refused entry ends scanNotify before anything
 * is changed. Otherwise the alert list is replaced first, in check-only runs too, and the file
 * follows in fix mode only.
 */
#include "hids/c_ossec_notify.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "core/wu_file.h"
#include "documents/paths.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

namespace fi = documents::fileintegrity;

// The manager's alert levels: decimal digits, 0 to 16.
bool Level(std::string_view v) {
  // An empty string is no level. The running value is capped at 100, so a long digit string cannot
  // overflow the int and still fails the last test: 9999 goes 9, 99, 100, 100. Leading zeros pass,
  // 016 being 16.
  if (v.empty()) return false;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    n = std::min(n * 10 + (c - '0'), 100);
  }
  return n <= 16;
}

std::string Refusal(std::size_t index, const fi::Notify& n) {
  // The path goes into the rules' character data, the manager reading it raw; it is one line.
  if (auto s = ValueAllowed("notify.path", n.Path); !s)
    return fmt::format("notify entry {}: path: value not allowed in a rules file", index);
  if (!Level(n.Level)) return fmt::format("notify entry {}: level: not a decimal level from 0 to 16", index);
  if (auto s = ValueAllowed("email_alerts.email_to", n.Email); !s)
    return fmt::format("notify entry {}: email: {}", index, s.error().text());
  return {};
}

}  // namespace

TNotifyRules NotifyRules(const std::vector<fi::Notify>& entries) {
  TNotifyRules out;
  std::string rules;
  int id = kNotifyFirstRuleID;
  // The index in a refusal counts all entries, but an id is used up only by a rule written: for
  // the paths a, empty, b the ids are 71000 and 71001.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fi::Notify& n = entries[i];
    if (n.Path.empty()) continue;
    if (std::string why = Refusal(i, n); !why.empty()) {
      out.refused.push_back(std::move(why));
      continue;
    }
    rules += fmt::format("\t<rule id=\"{}\" level=\"{}\">\n", id, n.Level);
    rules += "\t\t<if_matched_group>syscheck</if_matched_group>\n";
    rules += fmt::format("\t\t<description>Changes to rule {} - File change notification</description>\n", n.Path);
    rules += fmt::format("\t\t<match>{}</match>\n", n.Path);
    rules += "\t</rule>\n";
    c_ossec_typedef::TConfigEmailAlerts alert;
    alert.EmailTo = n.Email;
    alert.RuleID = std::to_string(id);
    out.email_alerts.push_back(std::move(alert));
    ++id;
  }
  // The text is never empty, as the group element is put around no rules as well; scanNotify needs
  // this flag to choose between writing and removing.
  out.rules = !rules.empty();
  out.text = "<group name=\"ossec,\">\n" + rules + "</group>\n";
  return out;
}

void scanNotify(TScanRun& run) {
  auto fim = fi::New(documents::paths::kIntegrityChecks);
  if (!fim) return;
  static const std::vector<fi::Notify> kNone;
  TNotifyRules plan = NotifyRules(fim->Notify ? *fim->Notify : kNone);
  if (!plan.refused.empty()) {
    // One bad entry leaves the rules file and email_alerts as they are.
    for (const std::string& why : plan.refused) run.Error(fmt::format("c_ossec.scan_notify:error:{}", why));
    return;
  }
  const bool exists = wu_file::FileExists(kNotifyRules);
  std::string current;
  if (exists) {
    if (auto bytes = wu_file::FileReadBytes(kNotifyRules)) {
      current = std::move(*bytes);
    } else {
      run.Error(fmt::format("c_ossec.scan_notify:error:{}", bytes.error().text()));
    }
  }
  if (plan.rules) {
    if (exists && current == plan.text) return;
    run.changes_made = true;
    run.config.Email_Alerts = std::move(plan.email_alerts);
    if (!run.Fix()) return;
    const mode_t mode = 0666 & ~core::CreationMask();
    if (auto s = WriteSideFile(run, kNotifyRules, plan.text, mode, SideFile::kAwaitsRestart); !s)
      run.Error(fmt::format("c_ossec.scan_notify:error:{}", s.error().text()));
    return;
  }
  if (!exists || !run.Fix()) return;
  run.Error(fmt::format("c_ossec.scanNotify:removing:{}", kNotifyRules));
  if (auto s = RemoveSideFile(run, kNotifyRules, SideFile::kAwaitsRestart); !s)
    run.Error(fmt::format("c_ossec.scan_notify:error:{}", s.error().text()));
}

}  // namespace c_ossec
