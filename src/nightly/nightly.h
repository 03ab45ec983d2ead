// The nightly report: yesterday's HIDS alerts of level 6 and above, folded into one entry per rule
// id, with a few facts of the host and the account, posted to the vendor's update server as PHP
// serialize text in Base64.
//
// One run: start-up, one complete pass of the follower over yesterday's alert log, encoding, one
// post. The report is process-wide; the follower's task writes it while it reads, the main task
// reads it only after that task has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/protocol.h"
#include "core/wu_logwatch.h"
#include "nightly/phpserialize.h"
#include "nightly/quv_se_lib.h"

namespace nightly {

inline constexpr const char* kAlertsDir = "/var/ossec/logs/alerts";
inline constexpr const char* kReportPath = "/rpc/rep_in.php";
inline constexpr const char* kUserAgent = "Morvane Updater Modified (6.0)";

// The steps that belong to other parts of the product, as narrow callables.
struct Hooks {
  // The HIDS manager's start-up, given the two log sinks (both `log`).
  std::function<void(const std::function<void(int, std::string_view)>&)> InitHids;
  // The merge of the HIDS rules with the user's rule overrides; its error ends the run.
  std::function<core::Status(protocol::Interaction&)> Merge;
};
// The product's own steps: the HIDS manager's InitZIB and the HIDS rule manager's Merge.
Hooks DefaultHooks();

// One rule entry of by_ip.
struct TRuleEntry {
  std::string rule_id;
  std::string src_ip;
  std::string dst_ip;
  std::string timestamp;
  std::string tld;
  std::uint64_t tmp = 1;
};

struct TReport {
  bool has_by_ip = false;  // a line was handed over
  std::vector<TRuleEntry> by_ip;
  std::unordered_map<std::string, std::size_t> index;  // rule_id -> entry
  std::string frequency, host, ip, username;
  std::int64_t time = 0;
  std::string dst_ip = "0";  // of ip, for every entry
};
TReport& Report();

// The whole program; returns the exit status. Prints only the follower's lines and its messages.
int Run(const Hooks& hooks);

core::Status report_init(const Hooks& hooks, bool& quv_installed);
core::Status generate_report();
// Whether the follower ended after a complete pass (at least one pass, read to the size its
// status gave); else "Alert log incomplete: read %d of %d bytes".
core::Status PassComplete(const wu_logwatch::TLogWatch& watch);

bool zib_security_events_handler_parse_json(std::span<const wu_logwatch::TLogWatchLine> lines);
void zib_check_events(const quv_se_lib::TAlertFold& alert);

struct TDate {
  std::string year, month, day;
};
// Yesterday's year (four digits), English month abbreviation and day (two digits), local time.
TDate date_format_get();

// The HIDS manager's log sink: does nothing.
void log(int level, std::string_view text);

// The report as the encoder takes it.
phpserialize::Value ReportValue(const TReport& report);

}  // namespace nightly
