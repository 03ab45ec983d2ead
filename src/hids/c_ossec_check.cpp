#include "hids/c_ossec_check.h"

#include <fmt/format.h>

#include "core/text.h"

namespace c_ossec {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

struct Label {
  std::string_view word;
  std::string_view colour;
  bool keep_message = true;
};

Label LabelOf(const TestResult& r) {
  if (r.Result == "pass") return {"pass", "\x1b[1;32m"};
  if (r.Result == "error") return {"error", "\x1b[1;31m"};
  if (r.Result != "fail" && r.Result != "info") return {"", "", false};
  if (r.Severity == "critical") return {"critical", "\x1b[1;31m"};
  if (r.Severity == "high") return {"high", "\x1b[0;31m"};
  if (r.Severity == "moderate") return {"moderate", "\x1b[1;33m"};
  if (r.Severity == "low") return {"low", "\x1b[0;33m"};
  if (r.Severity == "info") return {r.Result == "fail" ? "fail" : "info", "\x1b[1;30m"};
  return {"", ""};
}

}  // namespace

std::string TestResult::Format(bool silent, bool, bool, bool warn_only, bool no_color) const {
  if (silent || Hidden) return {};
  if (warn_only && (Result == "pass" || (Result == "info" && Severity == "info"))) return {};
  Label label = LabelOf(*this);
  std::string text = core::Center(label.word, 8);
  if (!no_color && !label.colour.empty()) text = fmt::format("{}{}{}", label.colour, text, kReset);
  return fmt::format("  [{}] {}: {} {}\n", text, core::PadRight(Name, 43), core::PadRight(Status, 10),
                     label.keep_message ? Message : std::string());
}

TestResult ResultTemplate(Template t) {
  TestResult r;
  r.Component = "c_ossec";
  r.Severity = "critical";
  switch (t) {
    case Template::kDataSourcesApply:
      r.Name = "Data Sources Apply";
      r.Category = "data_sources";
      r.Result = "fail";
      r.Status = "fix";
      r.Severity = "high";
      break;
    case Template::kInstalled: r.Name = "OSSEC Installed"; break;
    case Template::kStatus:
      r.Name = "OSSEC Status";
      r.Severity = "info";
      break;
    case Template::kEnabled: r.Name = "OSSEC Enabled"; break;
    case Template::kMode: r.Name = "OSSEC Mode"; break;
    case Template::kAccesslistEntry: break;
    case Template::kServerSettings: r.Name = "Checking OSSEC Server Settings"; break;
    case Template::kActiveResponse: r.Name = "Active Response"; break;
    case Template::kEmailAlertLevel: r.Name = "Email Alert Level"; break;
    case Template::kLogAlertLevel: r.Name = "Log Alert Level"; break;
    case Template::kEmailNotification:
      r.Name = "Enable Email Notifications";
      r.Severity = "info";
      break;
    case Template::kNotificationTo: r.Name = "Notification To"; break;
    case Template::kNotificationFrom: r.Name = "Notification From"; break;
    case Template::kMaxEmail:
      r.Name = "Max Email Per Hour";
      r.Severity = "info";
      break;
    case Template::kSMTPServer: r.Name = "SMTP Server "; break;
    case Template::kHELOServer:
      r.Name = "HELO Server";
      r.Severity = "info";
      break;
    case Template::kAccesslistCount:
      r.Name = "Number of accesslisted IPs";
      r.Status = "verified";
      r.Severity.clear();
      break;
  }
  return r;
}

void TScanRun::Error(std::string_view message) const {
  if (error_log) error_log(0, message);
}

void TScanRun::Debug(int level, std::string_view message) const {
  if (debug_log) debug_log(level, message);
}

void Print(protocol::Interaction& context, const TestResult& r) {
  const protocol::Modes& m = context.Modes;
  std::string line = r.Format(m.Silent, m.Web, m.JSON, m.WarnOnly, m.NoColor);
  if (!line.empty()) context.Output(line);
}

core::Status ValueAllowed(std::string_view field, std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return core::Fail("value not allowed in ossec.conf: {}", field);
  }
  return c_ossec_typedef::CheckDialect(field, {}, value, core::xml_patch::ValueKind::kText);
}

Outcome CompareAndSet(TScanRun& run, TestResult& r, std::string_view value, std::string& member,
                      std::string_view field, std::string_view debug,
                      std::string_view not_fixed_status) {
  if (member == value) {
    r.Result = "pass";
    r.Status = "verified";
    return Outcome::kVerified;
  }
  if (!run.Fix()) {
    r.Result = "fail";
    r.Status = std::string(not_fixed_status);
    return Outcome::kNotFixed;
  }
  if (auto s = ValueAllowed(field, value); !s) {
    r.Result = "fail";
    r.Status = std::string(kNotFixed);
    r.Message = s.error().text();
    return Outcome::kRefused;
  }
  member = std::string(value);
  r.Result = "pass";
  r.Status = "fixed";
  run.changes_made = true;
  if (!debug.empty()) run.Debug(4, debug);
  return Outcome::kFixed;
}

}  // namespace c_ossec
