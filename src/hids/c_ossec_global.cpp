/*
 * Compares the global and alerts sections of the loaded configuration with the product's settings
 * and accesslist, and corrects them in memory. Each check starts from a result template, usually
 * lets CompareAndSet compare and change the member, and prints the result. Changes are signalled
 * through run.changes_made; nothing here writes the configuration file. scan_global fixes the
 * order, with the mail clean-up last so that no later step fills those members again.
 */
#include "hids/c_ossec_global.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/quv_config.h"
#include "core/wu_common.h"
#include "core/wu_file.h"

namespace c_ossec {

namespace {

std::string Setting(std::string_view name) { return quv_config::QUVConfig().Get(name); }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The mail address checks: an unresolved placeholder is an error and leaves the member alone.
void EmailAddress(TScanRun& run, Template t, std::string_view setting, std::string& member,
                  std::string_view field, std::string_view debug) {
  TestResult r = ResultTemplate(t);
  auto [value, resolved] = _email_expand(Setting(setting));
  if (!resolved) {
    r.Result = "error";
    r.Status = std::string(kNotFixed);
    r.Message = "expected env variable not set ";
  } else {
    Outcome o = CompareAndSet(run, r, value, member, field, debug, "Not Fixed");
    // On the other outcomes the message is not replaced by the value, which is not in place then.
    if (o == Outcome::kVerified || o == Outcome::kFixed) r.Message = value;
  }
  Print(run.context, r);
}

// The checks whose value is not configured, verified, set in fix mode or not fixed outside it.
void Configured(TScanRun& run, Template t, std::string_view setting, std::string& member,
                std::string_view field, std::string_view unset_message) {
  TestResult r = ResultTemplate(t);
  std::string value = Setting(setting);
  // A setting that is not configured is reported as information, and the member keeps whatever the
  // document holds.
  if (value.empty()) {
    r.Result = "info";
    r.Status = std::string(kNotFixed);
    r.Message = std::string(unset_message);
  } else if (CompareAndSet(run, r, value, member, field, {}, kNotFixed) == Outcome::kNotFixed) {
    r.Message = "not running in fix mode";
  } else if (r.Message.empty()) {
    // Fills in the value only where no message stands yet, so a reason already given in the result
    // is kept.
    r.Message = value;
  }
  Print(run.context, r);
}

// Does not look at the mode itself: the caller has to make sure the run is in fix mode. An equal
// value returns early, so the change mark is set for real changes only.
void SetSwitch(TScanRun& run, std::string& member, std::string_view to, std::string_view debug) {
  if (member == to) return;
  member = std::string(to);
  run.changes_made = true;
  run.Debug(4, debug);
}

}  // namespace

// With HOSTNAME=web1, "root@$HOSTNAME" becomes "root@web1". "$EMAIL" counts only when it is the
// whole text, and text without either placeholder comes back as it is, marked resolved.
std::pair<std::string, bool> _email_expand(std::string_view text) {
  if (text == "$EMAIL") {
    if (std::string env = Env("EMAIL"); !env.empty()) return {env, true};
    std::string setting = Setting("EMAIL");
    // A setting that is the placeholder itself would resolve to its own name, so it counts as
    // unresolved.
    if (setting == "$EMAIL") return {std::string(text), false};
    return {setting, true};
  }
  constexpr std::string_view kHost = "$HOSTNAME";
  auto at = text.find(kHost);
  if (at == std::string_view::npos) return {std::string(text), true};
  std::string host = Env("HOSTNAME");
  if (host.empty()) {
    host = Setting("HOSTNAME");
    // Same rule as for the address: the placeholder as its own value resolves nothing, and the
    // text goes back unexpanded.
    if (host == kHost) return {std::string(text), false};
  }
  std::string out(text);
  out.replace(at, kHost.size(), host);
  return {out, true};
}

void _test_EmailNotification(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kEmailNotification);
  std::string value = Setting("OSSEC_NOTIFY");
  Outcome o = CompareAndSet(run, r, value, run.config.Global.EmailNotification,
                            "global.email_notification",
                            "Ossec 'email notification' changed by scan", kNotFixed);
  // Document and setting agree here, yet notification is off, so the pass is turned into a
  // failure. A "no" that this run has just set is not touched by this test.
  if (o == Outcome::kVerified && value == "no") {
    r.Result = "fail";
    r.Message = "disabled in configuration";
  }
  Print(run.context, r);
}

void _test_EmailTo(TScanRun& run) {
  EmailAddress(run, Template::kNotificationTo, "OSSEC_EMAIL", run.config.Global.EmailTo,
               "global.email_to", "Ossec 'email to' changed by scan");
}

void _test_EmailFrom(TScanRun& run) {
  EmailAddress(run, Template::kNotificationFrom, "OSSEC_FROM", run.config.Global.EmailFrom,
               "global.email_from", "Ossec 'email from' changed by scan");
}

void _test_MaxEmail(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kMaxEmail);
  std::string value = Setting("OSSEC_MAX_MSG");
  std::string& member = run.config.Global.EmailMaxPerHour;
  if (value.empty()) {
    r.Result = "info";
    r.Status = std::string(kNotFixed);
    // A setting of "0" matches an absent element as well as a literal "0"; without the second test
    // every fix run would mark a change for a member that is already empty.
    r.Message = "Max messages not configured";
  } else if (member == value || (value == "0" && member.empty())) {
    r.Result = "pass";
    r.Status = "verified";
    r.Message = value;
  } else if (run.Fix()) {
    // "0" means no limit: the element is left out.
    std::string target = value == "0" ? std::string() : value;
    // Checked before the member is assigned, so a refused value leaves both the document and the
    // change mark alone.
    if (auto s = ValueAllowed("global.email_maxperhour", target); !s) {
      r.Result = "fail";
      r.Status = std::string(kNotFixed);
      r.Message = s.error().text();
    } else {
      member = target;
      run.changes_made = true;
      r.Result = "pass";
      r.Status = "fixed";
      // Shows the setting rather than the stored text: for "0" the line reads 0 while the member
      // is empty.
      r.Message = value;
    }
  } else {
    r.Result = "fail";
    r.Status = std::string(kNotFixed);
    r.Message = "not running in fix mode";
  }
  Print(run.context, r);
}

void _test_SMTPServer(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kSMTPServer);
  auto& store = quv_config::QUVConfig();
  if (store.Get("OSSEC_SMTP_SERVER") == "localhost") {
    if (auto s = store.Set({{"OSSEC_SMTP_SERVER", "127.0.0.1"}}, false); !s)
      run.Error(fmt::format("c_ossec.Scan: failed to set OSSEC_SMTP_SERVER in quv config {}",
                            s.error().text()));
  }
  std::string value = store.Get("OSSEC_SMTP_SERVER");
  std::string& member = run.config.Global.SMTPServer;
  if (member == value || run.Fix()) {
    // A refused value is not shown as the server in use; the result keeps the message it has.
    if (CompareAndSet(run, r, value, member, "global.smtp_server",
                      "Ossec 'SMTPServer' changed by scan", kNotFixed) != Outcome::kRefused)
      r.Message = value;
  } else if (member.empty()) {
    r.Name = "SMTP Server Not Found";
    r.Result = "fail";
    r.Status = "Not Fixed";
  }
  Print(run.context, r);
}

void _test_HELOServer(TScanRun& run) {
  Configured(run, Template::kHELOServer, "HIDS_HELO_SERVER", run.config.Global.HELOServer,
             "global.helo_server", "HELO server not configured");
}

void _test_EmailAlertLevel(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kEmailAlertLevel);
  // scan_global calls this only when the setting is "yes"; the test gives a direct call the right
  // answer too.
  if (Setting("OSSEC_NOTIFY") != "yes") {
    r.Result = "fail";
    r.Status = "disabled in configuration";
  } else {
    CompareAndSet(run, r, Setting("HIDS_EMAIL_ALERT_LEVEL"), run.config.Alerts.EmailAlertLevel,
                  "alerts.email_alert_level", "Ossec 'email alert level' changed by scan",
                  kNotFixed);
  }
  Print(run.context, r);
}

void _test_LogAlertLevel(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kLogAlertLevel);
  CompareAndSet(run, r, Setting("HIDS_LOG_ALERT_LEVEL"), run.config.Alerts.LogAlertLevel,
                "alerts.log_alert_level", "Ossec 'log alert level' changed by scan", kNotFixed);
  Print(run.context, r);
}

// Works in two passes: the first adds accesslist entries the white list lacks, in fix mode only,
// and the second drops addresses that are no longer wanted. Entries added by the first pass are in
// `wanted` and so survive the second.
void _test_Accesslist(TScanRun& run) {
  run.context.OutputScanHeader2("Checking OSSEC Accesslist");
  std::vector<std::string>& list = run.config.Global.WhiteList;
  // Views into the list stay valid: it never grows past this capacity here.
  list.reserve(list.size() + run.accesslist.size());
  core::xml_patch::TextIndex listed(list.capacity());
  for (const std::string& w : list) listed.Insert(w, 0);
  core::xml_patch::TextIndex wanted(run.accesslist.size());
  // In silent mode no line can be shown, so none is made.
  const bool lines = !run.context.Modes.Silent;
  for (const AccessIP& entry : run.accesslist) {
    const std::string& text = entry.IsCIDR ? entry.CIDR.IP_s : entry.IP;
    // Both spellings of a range are recorded, so a white list line in either form is kept by the
    // second pass, although only the CIDR text is looked up and added.
    wanted.Insert(entry.IP, 0);
    if (entry.IsCIDR) wanted.Insert(entry.CIDR.IP_s, 0);
    TestResult r;
    if (lines) {
      r = ResultTemplate(Template::kAccesslistEntry);
      r.Name = fmt::format("Checking {}", text);
    }
    if (listed.Find(text) != core::xml_patch::TextIndex::npos) {
      r.Result = "pass";
      r.Status = "verified";
    } else if (!run.Fix()) {
      r.Result = "fail";
      r.Status = std::string(kNotFixed);
      r.Message = "not running in fix mode";
    } else if (auto s = ValueAllowed("global.white_list", text); !s) {
      r.Result = "fail";
      r.Status = std::string(kNotFixed);
      r.Message = s.error().text();
    } else {
      list.push_back(text);
      // The new element is indexed through the list's own string, so a repeat of the same address
      // further on is found and not added twice.
      listed.Insert(list.back(), 0);
      run.changes_made = true;
      run.Debug(4, "Ossec 'accesslist' changed by scan");
      r.Result = "pass";
      r.Status = "fixed";
    }
    if (lines) Print(run.context, r);
  }
  // Addresses the accesslist no longer holds go, in every mode; host names always stay.
  std::vector<bool> stale(list.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Both conditions are needed: a name that fails the address check is kept even though the
    // accesslist does not hold it.
    if (wanted.Find(list[i]) == core::xml_patch::TextIndex::npos &&
        wu_common::ValidateIP(list[i], true, false, true))
      stale[i] = any = true;
  }
  // Returning here keeps the change mark unset when there is nothing to drop.
  if (!any) return;
  run.changes_made = true;
  std::size_t kept = 0;
  // Closes the gaps in place and keeps the order: of a, b, c with b stale, c moves to slot 1 and
  // the list shrinks to 2. The views in `listed` may no longer hold after such moves, so that
  // index must not be used from here on.
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (stale[i]) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

void _test_AccesslistCount(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kAccesslistCount);
  // Summed wide: in 32 bits two /1 ranges would wrap to no addresses at all.
  std::uint64_t n = 0;
  for (const AccessIP& entry : run.accesslist) n += entry.IsCIDR ? entry.CIDR.IP_count : 1;
  r.Message = fmt::format("{} accesslisted IPs", n);
  // Tested from the highest limit down, so the first match is the right band: 60 single addresses
  // and a range counting 64 make 124, which is "info" and "moderate".
  if (n >= 256) {
    r.Result = "fail";
    r.Severity = "critical";
  } else if (n >= 128) {
    r.Result = "fail";
    r.Severity = "high";
  } else if (n >= 64) {
    r.Result = "info";
    r.Severity = "moderate";
  } else if (n >= 32) {
    r.Result = "info";
    r.Severity = "low";
  } else {
    r.Result = "pass";
    // Emptied so that a severity from the template does not appear on a passing line.
    r.Severity.clear();
  }
  Print(run.context, r);
}

void _fixGlobalSettings(TScanRun& run) {
  auto& g = run.config.Global;
  // Off is written as "no" for this switch but as an empty value for the JSON one below.
  SetSwitch(run, g.LogAll, Setting("HIDS_ARCHIVE_ALL") == "yes" ? "yes" : "no",
            "c_ossec.Scan: log all changed by scan");
  SetSwitch(run, g.JsonoutOutput, Setting("HIDS_OUTPUT_JSON") == "yes" ? "yes" : "",
            "c_ossec.Scan: jsonout output changed by scan");
  // Without the database file the member is left alone, not cleared.
  if (wu_file::FileExists(kGeoIPDatabase))
    SetSwitch(run, g.GeoipDbPath, kGeoIPDatabase, "c_ossec.Scan: GeoIPDB path changed by scan");
}

// Acts only on a setting of exactly "no", and in every mode, not just fix mode. An empty or other
// setting leaves the mail members as they are.
void _global_post_scan(TScanRun& run) {
  if (Setting("OSSEC_NOTIFY") != "no") return;
  auto& g = run.config.Global;
  for (std::string* m : {&g.SMTPServer, &g.HELOServer, &g.EmailTo, &g.EmailFrom, &g.EmailMaxPerHour}) {
    if (m->empty()) continue;
    m->clear();
    run.changes_made = true;
  }
}

void scan_global(TScanRun& run) {
  _test_EmailNotification(run);
  if (Setting("OSSEC_NOTIFY") == "yes") {
    _test_EmailTo(run);
    _test_EmailFrom(run);
    _test_MaxEmail(run);
    _test_SMTPServer(run);
    _test_HELOServer(run);
    _test_EmailAlertLevel(run);
  }
  _test_LogAlertLevel(run);
  _test_Accesslist(run);
  _test_AccesslistCount(run);
  if (run.Fix()) _fixGlobalSettings(run);
  _global_post_scan(run);
}

}  // namespace c_ossec
