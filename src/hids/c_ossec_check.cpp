/*
 * Prepares the results that HIDS checks fill in, compares configuration members with wanted
 * values, and changes side files through the run's context. CompareAndSet works on the document in
 * memory and raises the run's change mark; it writes no file. Changed side files that wait for the
 * restart collect in restart_side_files, which RestoreSideFiles reverts and then empties.
 */
#include "hids/c_ossec_check.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/files.h"
#include "core/wu_file.h"

namespace c_ossec {

// Starts at severity critical, and a case overrides only what differs: kMode keeps critical,
// kMaxEmail becomes info, and kAccesslistCount ends with an empty severity. kAccesslistEntry sets
// no name here.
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

namespace {

// A path is kept once, so a file changed twice in a run is reverted once. Plain files are not
// recorded, and RestoreSideFiles leaves them as they are.
void Record(TScanRun& run, const std::string& path, SideFile kind) {
  if (kind != SideFile::kAwaitsRestart) return;
  auto& files = run.restart_side_files;
  if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
}

}  // namespace

core::Result<bool> WriteSideFile(TScanRun& run, const std::string& path, std::string_view bytes,
                                 mode_t mode, SideFile kind, core::WriteMode write_mode) {
  // Equal bytes return before Record, so an untouched file neither asks for a restart nor gets
  // reverted later.
  if (core::FileHolds(path, bytes)) return false;
  if (auto s = run.context.RBC(path, bytes, mode, write_mode); !s) return std::unexpected(s.error());
  Record(run, path, kind);
  return true;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

core::Result<bool> RemoveSideFile(TScanRun& run, const std::string& path, SideFile kind) {
  if (!wu_file::FileExists(path)) return false;
  if (auto s = run.context.RBCRemove(path); !s) return std::unexpected(s.error());
  Record(run, path, kind);
  return true;
}

// A failed revert is logged and the loop goes on to the next path. Successful reverts go to the
// error log as well. The list is emptied in both cases, so a second call does not retry the
// failures.
void RestoreSideFiles(TScanRun& run) {
  for (const std::string& path : run.restart_side_files) {
    if (auto s = run.context.RBCRevert(path); !s)
      run.Error(fmt::format("c_ossec.Scan:error:restore:{}:{}", path, s.error().text()));
    else
      run.Error(fmt::format("c_ossec.Scan:restored:{}", path));
  }
  run.restart_side_files.clear();
}

core::Status ValueAllowed(std::string_view field, std::string_view value) {
  for (char c : value) {
    // Without the cast, a platform with signed char would see UTF-8 bytes such as 0xC3 as
    // negative, below 0x20, and refuse them. Tab and line feed are refused too.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return core::Fail("value not allowed in ossec.conf: {}", field);
  }
  return c_ossec_typedef::CheckDialect(field, {}, value, core::xml_patch::ValueKind::kText);
}

Outcome CompareAndSet(TScanRun& run, TestResult& r, std::string_view value, std::string& member,
                      std::string_view field, std::string_view debug,
                      std::string_view not_fixed_status) {
  // Equality is tested first, so a value already in the document passes without going through
  // ValueAllowed.
  if (member == value) {
    r.Result = "pass";
    r.Status = "verified";
    return Outcome::kVerified;
  }
  // Outside fix mode the value is not checked either: one that ValueAllowed would refuse is still
  // reported with not_fixed_status and no message.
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
