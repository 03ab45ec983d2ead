// Alert parsing of the nightly report: one line of the HIDS manager's JSON alert log into a
// TAlert, completed with its source address, reporter and web-firewall verdict; the address
// blocklist test; and the hot path that gives the report's fold the same verdict and fields
// for a fraction of the work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "hids/c_ossec_typedef_alert.h"

namespace quv_se_lib {

// The parts of a ModSecurity line in full_log that a web-firewall alert carries; views into the
// text matched.
struct TWafLine {
  std::string_view DestHost, HttpResponse, AuditLog, RulesFile, RulesLine, RuleId, RuleDescription;
};
// The web-firewall pattern against the whole text (no multi-line mode).
std::optional<TWafLine> MatchWafLine(std::string_view full_log);

// The alert's source address: the win event data's ipAddress when it is a valid single address,
// else srcip, else data.srcip, else "127.0.0.1".
std::string_view SourceAddress(std::string_view win_ip, std::string_view src_ip,
                               std::string_view data_src_ip);

// One line read by the binder into a fresh TAlert and completed; ok false (the record not to be
// used) for a line that is no valid alert. With the audit log, full_log gets the ModSecurity
// audit file's content (directory: the setting "MODSEC_AUDITDIR"); with the blocklist (when one
// is loaded) the web flags are set.
struct TParsed {
  c_ossec_typedef::TAlert Alert;
  bool Ok = false;
};
TParsed ParseJSON(std::string_view line, bool with_audit_log, bool with_blocklist);

// The process-wide blocklist; no program loads one, so it is absent.
struct TBlocklistNetwork {
  std::array<std::uint8_t, 16> Address{};
  std::array<std::uint8_t, 16> Mask{};
};
struct TBlocklist {
  std::set<std::string, std::less<>> RuleIds;
  std::set<std::string, std::less<>> Addresses;
  std::vector<TBlocklistNetwork> Networks;
};
std::optional<TBlocklist>& Blocklist();

bool BlocklistIsDisallowed(std::string_view address);

// --- The hot path ---

// What the report's fold reads of one alert. The views stay valid until the next Scan.
struct TAlertFold {
  std::int64_t Level = 0;
  std::string_view RuleId;
  std::string_view FullLog;
  std::string_view SrcIp;      // srcip as read
  std::string_view DataSrcIp;  // data.srcip
  std::string_view WinIp;      // data.win.eventdata.ipAddress
  // The source address as ParseJSON completes it.
  std::string_view Source() const { return SourceAddress(WinIp, SrcIp, DataSrcIp); }
};

// Reads lines with simdjson's DOM parser, type-checking every key of TAlert's description by the
// binder's rules and keeping only what the fold reads; what simdjson refuses goes to the binder
// (ParseJSON), so the verdict is the binder's on every line. One scanner per reading task.
class AlertScanner {
 public:
  AlertScanner();
  // The line must have simdjson's padding readable after it (the follower's lines do).
  bool Scan(std::string_view line, TAlertFold& out);
  // Lines that went to the binder.
  std::uint64_t binder_lines() const { return binder_lines_; }

 private:
  simdjson::dom::parser parser_;
  TParsed fallback_;
  std::uint64_t binder_lines_ = 0;
};

}  // namespace quv_se_lib
