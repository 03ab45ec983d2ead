// File-change notifications: the product's FIM notify entries become a generated rules file in
// rules.d and the email_alerts entries that mail their alerts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "documents/fileintegrity.h"
#include "hids/c_ossec_check.h"
#include "hids/c_ossec_typedef_manager.h"

namespace c_ossec {

inline constexpr const char* kNotifyRules = "/var/ossec/etc/rules.d/xog_notify_rules.xml";
inline constexpr int kNotifyFirstRuleID = 71000;

struct TNotifyRules {
  std::string text;   // the whole rules file
  bool rules = false;  // at least one entry had a path
  std::vector<c_ossec_typedef::TConfigEmailAlerts> email_alerts;
  // Entries whose values may not enter the rules file or ossec.conf: nothing is to be used then.
  std::vector<std::string> refused;
};

// The rules file and email_alerts list for the entries, in order; entries without a path take
// no rule id.
TNotifyRules NotifyRules(const std::vector<documents::fileintegrity::Notify>& entries);

// Compares the generated rules file with the one on disk. When it differs, the email_alerts list
// is replaced and, in fix mode, the file written; without notify rules the file is removed in
// fix mode (email_alerts left as it is, no mark).
void scanNotify(TScanRun& run);

}  // namespace c_ossec
