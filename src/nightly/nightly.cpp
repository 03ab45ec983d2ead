/*
 * Builds and sends one nightly report. Run refreshes the system facts, report_init empties the
 * process-wide report, and generate_report fills it by letting a log follower read yesterday's
 * alert file once. The follower hands its lines to zib_security_events_handler_parse_json, which
 * folds them through zib_check_events; ReportValue then shapes the result for serializing, Base64
 * and the post. Report() and Scanner() carry no lock, so the follower has to be joined before the
 * main task reads the report.
 */
#include "nightly/nightly.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/encoding.h"
#include "core/hxlog.h"
#include "core/paths.h"
#include "core/quv_config.h"
#include "core/wu_common.h"
#include "core/wu_exec.h"
#include "core/wu_file.h"
#include "core/wu_http.h"
#include "hids/c_ossec.h"
#include "scan/rulemanager_ossec.h"
#include "nightly/wu_geo.h"
#include "sysinfo/sysinfo.h"

namespace nightly {

namespace {

std::mutex& OutMutex() {
  static std::mutex m;
  return m;
}

// Whole lines from both tasks, each written at once and flushed.
void Print(std::string_view text) {
  std::lock_guard lock(OutMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

quv_se_lib::AlertScanner& Scanner() {
  static quv_se_lib::AlertScanner scanner;
  return scanner;
}

std::string Now() {
  return std::to_string(core::Now().time_since_epoch() / std::chrono::seconds(1));
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

Hooks DefaultHooks() {
  Hooks hooks;
  hooks.InitHids = [](const std::function<void(int, std::string_view)>& sink) {
    c_ossec::InitZIB(sink, sink);
  };
  // The merged rules are not used further: the merge proves the rules and overrides load.
  hooks.Merge = [](protocol::Interaction& context) -> core::Status {
    auto merged = rulemanager::ossec::Merge(context);
    if (!merged) return std::unexpected(merged.error());
    return {};
  };
  return hooks;
}

TReport& Report() {
  static TReport report;
  return report;
}

void log(int, std::string_view) {}

// Gives the parts of the alert path for the day before. On 1 March 2024 tm_mday becomes 0, mktime
// turns that into 29 February, and the result is 2024, Feb, 29.
TDate date_format_get() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = core::Now().time_since_epoch() / std::chrono::seconds(1);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  tm.tm_mday -= 1;  // the calendar day before; mktime carries into the month and year
  // Makes mktime work out daylight saving for the earlier day. Today's flag, kept across a clock
  // change, would move the time by an hour and near midnight could give the wrong date.
  tm.tm_isdst = -1;
  std::time_t then = std::mktime(&tm);
  std::tm y{};
  ::localtime_r(&then, &y);
  return {fmt::format("{:04d}", y.tm_year + 1900), kMonths[y.tm_mon],
          fmt::format("{:02d}", y.tm_mday)};
}

core::Status report_init(const Hooks& hooks, bool& quv_installed) {
  Report() = TReport();
  // getpwuid returns null both for an unknown user and for a failed lookup. Only errno tells the
  // two apart, so it has to be zero beforehand.
  errno = 0;
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw)
    return core::Fail(
        "Unable to get current user info: {}",
        errno ? core::ErrnoText(errno) : fmt::format("unknown userid {}", ::getuid()));
  (void)quv_config::QUVConfig().Init(core::paths::kSettingsFile);
  auto packages = sysinfo::Instance().Packages;
  quv_installed = packages && packages->PkgMap.contains("quv");
  if (!quv_installed) return {};
  hooks.InitHids(log);
  auto context =
      protocol::NewInteractionInternal(true, hxlog::NewLegacy([](int, std::string_view) {}),
                                       hxlog::NewLegacyAudit([](int, std::string_view) {}));
  return hooks.Merge(*context);
}

core::Status generate_report() {
  TReport& report = Report();
  const auto& settings = quv_config::QUVConfig();
  report.time = core::Now().time_since_epoch() / std::chrono::seconds(1);
  report.username = settings.Get("USERNAME");
  report.frequency = settings.Get("REPUTATION_FREQUENCY");
  if (auto system = sysinfo::Instance().System) {
    report.host = system->ID.Uname.NodeName;
    if (system->ID.IPv4.size() >= 2) report.ip = system->ID.IPv4[1];
  }
  // Has to be settled before the follower starts, because zib_check_events copies dst_ip into each
  // new entry. Without a parsed address the default "0" stays.
  if (auto n = wu_common::IPv4ToLongint(report.ip)) report.dst_ip = std::to_string(*n);

  TDate date = date_format_get();
  std::string path =
      fmt::format("{}/{}/{}/ossec-alerts-{}.json", kAlertsDir, date.year, date.month, date.day);
  std::string gz = path + ".gz";
  bool have_gz = wu_file::FileExists(gz);
  if (!wu_file::FileExists(path) && !have_gz) return core::Fail("File not found");
  if (have_gz) {
    // gzip -d puts the plain file at path and removes the .gz, so a second run on the same day
    // finds the plain file and skips this step.
    auto run = wu_exec::Exec("gzip", {"-d", gz});
    if (run.ExitCode != 0)
      return core::Fail("Failed to uncompress {}. Error: {}", gz, run.ErrorText);
  }

  wu_logwatch::TLogWatch watch;
  std::mutex mutex;
  std::condition_variable polled;
  bool pinged = false;
  watch.SkipOverlong = true;
  auto init = watch.Init(
      path, 1, 0, 0, 0, zib_security_events_handler_parse_json,
      [](int level, std::string_view text) { Print(fmt::format("{}\n{}\n", level, text)); },
      [](std::string_view text) { Print(fmt::format("{}\n", text)); }, {}, {}, {},
      [&](std::string_view) {
        // The flag changes under the lock, so the wake-up cannot fall between the waiter's check
        // and its sleep.
        std::lock_guard lock(mutex);
        pinged = true;
        polled.notify_all();
      });
  if (!init) return core::Fail("Failed to init logwatch: {}", init.error().text());
  if (auto started = watch.Start(); !started)
    return core::Fail("Failed to start logwatch: {}", started.error().text());
  {
    // The first poll has begun: stopping now ends the task after this one pass.
    std::unique_lock lock(mutex);
    polled.wait(lock, [&] { return pinged; });
  }
  watch.Stop();
  // Has to come before the return: the callback refers to local variables, and PassComplete reads
  // counters the follower's task may still be changing.
  watch.Join();
  return PassComplete(watch);
}

// With a size of 1000, an offset of 900 fails and 1000 passes. An empty file passes after one
// pass, since 0 is not below 0, but fails if no pass took place.
core::Status PassComplete(const wu_logwatch::TLogWatch& watch) {
  // A partial report would be sent again, whole, by a rerun: only a complete pass counts.
  if (watch.Passes == 0 || watch.ByteOffset < static_cast<std::uint64_t>(watch.FileStat.Size))
    return core::Fail("Alert log incomplete: read {} of {} bytes", watch.ByteOffset,
                      watch.FileStat.Size);
  return {};
}

// Lines that do not scan and alerts of level 5 or lower are passed over. has_by_ip is set even if
// nothing was kept, so the report then carries an empty by_ip list and not a missing one.
bool zib_security_events_handler_parse_json(std::span<const wu_logwatch::TLogWatchLine> lines) {
  TReport& report = Report();
  for (const auto& line : lines) {
    quv_se_lib::TAlertFold alert;
    if (Scanner().Scan(line.Data, alert) && alert.Level > 5) zib_check_events(alert);
  }
  report.has_by_ip = true;
  return true;
}

// The first alert of a key makes the entry and fixes its source, time and tld; later ones only
// raise tmp. Three alerts with one key from three sources leave one entry with the first source
// and tmp 3.
void zib_check_events(const quv_se_lib::TAlertFold& alert) {
  TReport& report = Report();
  std::string key;
  if (auto waf = quv_se_lib::MatchWafLine(alert.FullLog))
    key = waf->RuleId;
  else
    key = alert.RuleId;
  // The index holds positions, not pointers, because by_ip may move its entries as it grows.
  if (auto found = report.index.find(key); found != report.index.end()) {
    ++report.by_ip[found->second].tmp;
    return;
  }
  std::string_view source = alert.Source();
  TRuleEntry entry;
  entry.rule_id = key;
  auto number = wu_common::IPv4ToLongint(source);
  entry.src_ip = number ? std::to_string(*number) : "0";
  entry.dst_ip = report.dst_ip;
  // The moment of folding, not the time of the alert.
  entry.timestamp = Now();
  if (auto code = wu_geo::GeoIPLookup(source)) entry.tld = TrimBlanks(*code);
  // Taken before push_back, the size is the position the new entry will get: 0 for the first.
  report.index.emplace(key, report.by_ip.size());
  report.by_ip.push_back(std::move(entry));
}

phpserialize::Value ReportValue(const TReport& report) {
  using phpserialize::Map;
  using phpserialize::Value;
  Map m;
  if (report.has_by_ip) {
    phpserialize::List by_ip;
    by_ip.reserve(report.by_ip.size());
    for (const TRuleEntry& e : report.by_ip) {
      by_ip.push_back(Map{{"rule_id", e.rule_id},
                          {"src_ip", e.src_ip},
                          {"dst_ip", e.dst_ip},
                          {"timestamp", e.timestamp},
                          {"tld", e.tld},
                          {"tmp", std::to_string(e.tmp)}});
    }
    m.emplace_back("by_ip", std::move(by_ip));
  }
  m.emplace_back("frequency", report.frequency);
  m.emplace_back("host", report.host);
  m.emplace_back("ip", report.ip);
  m.emplace_back("time", report.time);
  m.emplace_back("username", report.username);
  return m;
}

int Run(const Hooks& hooks) {
  // Both refreshes come first: report_init looks up the package list, and generate_report and the
  // form below read the system facts.
  sysinfo::Instance().Update("system");
  sysinfo::Instance().Update("packages");
  bool quv_installed = false;
  if (auto s = report_init(hooks, quv_installed); !s) {
    Print(fmt::format("Nightly report failed to initialize state: {}", s.error().text()));
    return 1;
  }
  if (!quv_installed) return 0;
  if (auto s = generate_report(); !s) {
    Print(s.error().text() + "\n");
    return 1;
  }
  std::string encoded;
  if (auto bytes = phpserialize::Marshal(ReportValue(Report()))) {
    encoded = std::move(*bytes);
  } else {
    Print(fmt::format("Failed to serialize report: {}", bytes.error().text()));
  }

  const auto& settings = quv_config::QUVConfig();
  std::string os, node;
  if (auto system = sysinfo::Instance().System) {
    os = system->OS.Name;
    node = system->ID.Uname.NodeName;
  }
  // An OS name of Linux and a node name of web1 give the host field Linux.web1.
  core::FormFields form = {{"host", os + "." + node}, {"data", core::Base64Encode(encoded)}};

  wu_http::THTTPClient client;
  if (std::string proxy = settings.Get("HTTP_PROXY"); !proxy.empty()) {
    auto made =
        wu_http::NewProxy(20, 20, proxy, settings.Get("HTTP_PROXY_USERNAME"),
                          settings.Get("HTTP_PROXY_PASSWORD"), settings.Get("HTTP_PROXY_PORT"));
    if (!made) {
      Print(fmt::format("Error with post request to send report: {}", made.error().text()));
      return 1;
    }
    client = std::move(*made);
  } else {
    client = wu_http::New(10, 10);
  }
  client.UserAgentSet(kUserAgent);
  auto posted =
      client.Post(fmt::format("https://{}{}", core::paths::kUpdateServerHost, kReportPath), form);
  if (posted.Err) {
    Print(fmt::format("Error with post request to send report: {}", posted.Err->text()));
    return 1;
  }
  return 0;
}

}  // namespace nightly
