// The report's parts that whole-program runs cannot reach exactly: the complete-pass check on a
// log cut short while read, the fold, and yesterday's date across zones.
#include "nightly/nightly.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "nightly/wu_geo.h"
#include "support/sandbox.h"

namespace {

class Nightly : public sandbox::Test {};

// One pass over the file; `on_first` runs when the first line is handed over.
core::Status OnePass(const std::string& path, const std::function<void()>& on_first) {
  wu_logwatch::TLogWatch watch;
  bool first = true;
  auto init = watch.Init(
      path, 1, 0, 0, 0,
      [&](std::span<const wu_logwatch::TLogWatchLine>) {
        if (first && on_first) on_first();
        first = false;
        return true;
      },
      {}, {}, {}, {}, {}, [&](std::string_view) { watch.Stop(); });
  if (!init) return init;
  if (auto s = watch.Start(); !s) return s;
  watch.Join();
  return nightly::PassComplete(watch);
}

TEST_F(Nightly, OnlyACompletePassCounts) {
  std::string path = sandbox::ScratchDir() + "/alerts.json";
  std::string line(1023, 'a');
  std::string text;
  for (int i = 0; i < 6144; ++i) text += line + "\n";  // 6 MiB: two fills of the read buffer
  sandbox::WriteFile(path, text);
  EXPECT_TRUE(OnePass(path, {}));

  // Cut while read: the pass ends at the end of what the first fill held.
  auto cut = OnePass(path, [&] { ASSERT_EQ(::truncate(path.c_str(), 10), 0); });
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "Alert log incomplete: read 4194306 of 6291456 bytes");

  wu_logwatch::TLogWatch never;
  EXPECT_EQ(nightly::PassComplete(never).error().text(),
            "Alert log incomplete: read 0 of 0 bytes");
}

TEST_F(Nightly, FoldCountsPerRuleIdInFirstMetOrder) {
  wu_geo::ResetForTest();  // no database here: every code but loopback's is empty
  nightly::Report() = nightly::TReport();
  nightly::Report().dst_ip = "3221225994";
  const std::string waf =
      R"([modsecurity] [client 1] [domain d] [403] [a] [file "f"] [line "1"] [id "949110"] [msg "m"] [severity "5"])";
  struct Alert {
    const char* rule;
    const char* srcip;
    std::string full_log;
  };
  for (const Alert& a : {Alert{"5710", "203.0.113.9", "x"}, Alert{"5710", "", "x"},
                         Alert{"31101", "127.0.0.1", "x"}, Alert{"5710", "198.51.100.1", "x"},
                         Alert{"31151", "", waf}, Alert{"949110", "192.0.2.1", "x"}}) {
    quv_se_lib::TAlertFold fold;
    fold.Level = 7;
    fold.RuleId = a.rule;
    fold.SrcIp = a.srcip;
    fold.FullLog = a.full_log;
    nightly::zib_check_events(fold);
  }
  const auto& by_ip = nightly::Report().by_ip;
  ASSERT_EQ(by_ip.size(), 3u);
  EXPECT_EQ(by_ip[0].rule_id, "5710");
  EXPECT_EQ(by_ip[0].tmp, 3u);
  EXPECT_EQ(by_ip[0].src_ip, "3405803785");
  EXPECT_EQ(by_ip[0].dst_ip, "3221225994");
  EXPECT_EQ(by_ip[1].rule_id, "31101");
  EXPECT_EQ(by_ip[1].tmp, 1u);
  EXPECT_EQ(by_ip[1].tld, std::string(3, '\0'));
  EXPECT_EQ(by_ip[2].rule_id, "949110");  // the web-firewall id, then the HIDS id 949110 again
  EXPECT_EQ(by_ip[2].tmp, 2u);
  EXPECT_EQ(by_ip[2].src_ip, "2130706433");
  nightly::Report() = nightly::TReport();
}

TEST_F(Nightly, YesterdayIsTheLocalCalendarDayBefore) {
  struct Case {
    const char* zone;
    core::TimePoint now;
    nightly::TDate want;
  };
  auto at = [](std::int64_t unix_seconds) { return core::TimePoint(std::chrono::seconds(unix_seconds)); };
  const Case cases[] = {
      {"UTC", at(1803861000), {"2027", "Feb", "28"}},                 // 2027-03-01 00:30 UTC
      {"America/New_York", at(1803861000), {"2027", "Feb", "27"}},    // still Feb 28 there
      {"UTC", at(1835567940), {"2028", "Feb", "29"}},                 // 2028-03-01 23:59 UTC
      {"Pacific/Kiritimati", at(1798804800), {"2027", "Jan", "01"}},  // 2027-01-01 12:00 UTC: Jan 2 there
      {"UTC", at(1798761600), {"2026", "Dec", "31"}},
  };
  const char* old_tz = std::getenv("TZ");
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    core::FixedClock clock(c.now);
    nightly::TDate got = nightly::date_format_get();
    EXPECT_EQ(got.year + "-" + got.month + "-" + got.day,
              c.want.year + "-" + c.want.month + "-" + c.want.day)
        << c.zone;
  }
  if (old_tz)
    ::setenv("TZ", old_tz, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
