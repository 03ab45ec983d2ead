/*
 * Checks how instants turn into text and calendar fields and back, and how the current time can be
 * replaced. The fixture pins the process-wide TZ variable to Central European rules before a test
 * and restores it afterwards, so local results have known values. Expected instants are built from
 * Unix seconds, independently of the parsers under test. A test may switch TZ midway, and later
 * local conversions follow the new rules. The last two tests need no zone and exercise the
 * replaceable clock that Now() reads.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

using namespace std::chrono_literals;
using core::TimeLayout;
using core::TimePoint;
using core::Zone;

// Central European rules written out, so the tests need no zone database.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX counts offsets west of Greenwich as positive, so EST5 is five hours behind UTC and the -1
// in kCET an hour ahead. M3.2.0 is the second Sunday of March; with no time given, the change
// comes at 02:00.
constexpr const char* kEST = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kIST = "IST-5:30";

// The nanoseconds are added, also before 1970: Unix(-1, 500'000'000) is -1 s + 0.5 s, half a
// second before the epoch.
TimePoint Unix(std::int64_t seconds, std::int64_t nanos = 0) {
  return TimePoint(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(nanos);
}

// Sets TZ for the test and puts the old value back.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because getenv points into the environment, which the setenv in UseZone may
    // overwrite.
    if (const char* tz = std::getenv("TZ")) old_ = tz, had_ = true;
    UseZone(kCET);
  }
  // tzset must follow the change, since the C library keeps its own parsed copy of the rules.
  // GoogleTest runs this after a failed assertion too.
  void TearDown() override {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void UseZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::string old_;
  // Keeps a TZ set to an empty text apart from one not set at all; the second is restored by
  // removing the variable.
  bool had_ = false;
};

// 2024-03-05 13:02:09.75 UTC, 14:02:09 in Central Europe.
const TimePoint kMarch = Unix(1709643729, 750'000'000);

TEST_F(ClockTest, FormatLayouts) {
  struct Case {
    TimeLayout layout;
    Zone zone;
    std::string want;
  };
  const Case cases[] = {
      {TimeLayout::kSlashDateTime, Zone::Local(), "2024/03/05 14:02:09"},
      {TimeLayout::kDashDateTime, Zone::Local(), "2024-03-05 14:02:09"},
      {TimeLayout::kStamp, Zone::Local(), "20240305140209"},
      {TimeLayout::kSlashDateTime, Zone::UTC(), "2024/03/05 13:02:09"},
      {TimeLayout::kDashDateTime, Zone::Fixed(-3600), "2024-03-05 12:02:09"},
      {TimeLayout::kStamp, Zone::UTC(), "20240305130209"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::FormatTime(kMarch, c.layout, c.zone), c.want);

  // Summer time, and the fraction is dropped, never rounded up.
  EXPECT_EQ(core::FormatTime(Unix(1719828000, 999'999'999), TimeLayout::kDashDateTime), "2024-07-01 12:00:00");
  // No zone is passed, yet the result is midnight and not 01:00, though local time is ahead of
  // UTC: the zero time carries UTC.
  EXPECT_EQ(core::FormatTime(core::kZeroTime, TimeLayout::kSlashDateTime), "0001/01/01 00:00:00");
}

// The instant is fixed while TZ changes, so the local offset must be looked up when the text is
// made. 13:02:09 UTC is 08:02:09 in the first zone, where summer time has not begun by 5 March.
TEST_F(ClockTest, LocalFormsFollowTz) {
  UseZone(kEST);
  EXPECT_EQ(core::FormatTime(kMarch, TimeLayout::kDashDateTime), "2024-03-05 08:02:09");
  UseZone(kIST);
  EXPECT_EQ(core::FormatTime(kMarch, TimeLayout::kDashDateTime), "2024-03-05 18:32:09");
}

TEST_F(ClockTest, ParseLayouts) {
  struct Case {
    std::string text;
    TimeLayout layout;
    Zone zone;
    TimePoint want;
  };
  const Case cases[] = {
      {"2024/03/05 14:02:09", TimeLayout::kSlashDateTime, Zone::Local(), Unix(1709643729)},
      {"2024/03/05 13:02:09", TimeLayout::kSlashDateTime, Zone::UTC(), Unix(1709643729)},
      {"2024-03-05 14:02:09", TimeLayout::kDashDateTime, Zone::Local(), Unix(1709643729)},
      {"20240305140209", TimeLayout::kStamp, Zone::Local(), Unix(1709643729)},
      {"2024-07-01 12:00:00", TimeLayout::kDashDateTime, Zone::Local(), Unix(1719828000)},
      {"2024/02/29 00:00:00", TimeLayout::kSlashDateTime, Zone::UTC(), Unix(1709164800)},
      {"1970/01/01 00:00:00", TimeLayout::kSlashDateTime, Zone::UTC(), Unix(0)},
      {"0001/01/01 00:00:00", TimeLayout::kSlashDateTime, Zone::UTC(), core::kZeroTime},
  };
  for (const auto& c : cases) {
    auto got = core::ParseTime(c.text, c.layout, c.zone);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST_F(ClockTest, ParseLayoutsRejects) {
  struct Case {
    std::string text;
    TimeLayout layout;
  };
  // Each field needs its full width, the separators of its layout and nothing around the text. The
  // fields must also form a real date: 2100 divides by 100 but not by 400, so it has no 29
  // February. Nothing carries over, unlike in FromCivil, where second 60 starts the next minute.
  const Case cases[] = {
      {"", TimeLayout::kSlashDateTime},
      {"2024/3/05 14:02:09", TimeLayout::kSlashDateTime},
      {"2024/03/05 14:02:09 ", TimeLayout::kSlashDateTime},
      {" 2024/03/05 14:02:09", TimeLayout::kSlashDateTime},
      {"2024/03/05T14:02:09", TimeLayout::kSlashDateTime},
      {"2024-03-05 14:02:09", TimeLayout::kSlashDateTime},
      {"2024/03/05 14:02:09", TimeLayout::kDashDateTime},
      {"2024/13/01 00:00:00", TimeLayout::kSlashDateTime},
      {"2024/00/01 00:00:00", TimeLayout::kSlashDateTime},
      {"2024/01/00 00:00:00", TimeLayout::kSlashDateTime},
      {"2023/02/29 00:00:00", TimeLayout::kSlashDateTime},
      {"2100/02/29 00:00:00", TimeLayout::kSlashDateTime},
      {"2024/04/31 00:00:00", TimeLayout::kSlashDateTime},
      {"2024/03/05 24:00:00", TimeLayout::kSlashDateTime},
      {"2024/03/05 23:60:00", TimeLayout::kSlashDateTime},
      {"2024/03/05 23:59:60", TimeLayout::kSlashDateTime},
      {"+024/03/05 14:02:09", TimeLayout::kSlashDateTime},
      {"2024/03/05 14:02:0x", TimeLayout::kSlashDateTime},
      {"2024030514020", TimeLayout::kStamp},
      {"202403051402090", TimeLayout::kStamp},
      {"2024-03-05 14:02", TimeLayout::kDashDateTime},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(core::ParseTime(c.text, c.layout).has_value()) << c.text;
  }
  auto got = core::ParseTime("2024/3/5", TimeLayout::kSlashDateTime);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "cannot read \"2024/3/5\" as year/month/day hours:minutes:seconds");
}

TEST_F(ClockTest, DaylightSavingChanges) {
  // 02:30 does not exist on 2024-03-31: either side of the jump will do.
  auto skipped = core::ParseTime("2024/03/31 02:30:00", TimeLayout::kSlashDateTime);
  // The jump is at 01:00 UTC, 1711846800. Read with the winter offset, 02:30 is 01:30 UTC; with
  // the summer offset it is 00:30 UTC. Both lie within an hour of the jump.
  ASSERT_TRUE(skipped.has_value());
  EXPECT_GE(*skipped, Unix(1711846800 - 3600));
  EXPECT_LE(*skipped, Unix(1711846800 + 3600));
  // 02:30 comes twice on 2024-10-27: 00:30 or 01:30 UTC.
  auto repeated = core::ParseTime("2024/10/27 02:30:00", TimeLayout::kSlashDateTime);
  ASSERT_TRUE(repeated.has_value());
  EXPECT_TRUE(*repeated == Unix(1729989000) || *repeated == Unix(1729989000 + 3600));
  // Either choice must print as the same text: 00:30 UTC has offset +2 and 01:30 UTC offset +1.
  EXPECT_EQ(core::FormatTime(*repeated, TimeLayout::kDashDateTime), "2024-10-27 02:30:00");
}

TEST_F(ClockTest, FormatRFC3339) {
  struct Case {
    TimePoint t;
    Zone zone;
    std::string want;
  };
  // Trailing zeros of the fraction are cut, and a zero fraction leaves no point, but leading zeros
  // stay. An offset under an hour keeps its sign, as in -00:30. The zero time prints with Z even
  // when the local zone is asked for.
  const Case cases[] = {
      {Unix(1709643729), Zone::Local(), "2024-03-05T14:02:09+01:00"},
      {Unix(1719828000), Zone::Local(), "2024-07-01T12:00:00+02:00"},
      {kMarch, Zone::Local(), "2024-03-05T14:02:09.75+01:00"},
      {Unix(1709643729, 123456789), Zone::UTC(), "2024-03-05T13:02:09.123456789Z"},
      {Unix(1709643729, 1), Zone::UTC(), "2024-03-05T13:02:09.000000001Z"},
      {Unix(1709643729, 100'000'000), Zone::Fixed(-5 * 3600), "2024-03-05T08:02:09.1-05:00"},
      {Unix(1709643729), Zone::Fixed(5 * 3600 + 1800), "2024-03-05T18:32:09+05:30"},
      {Unix(1709643729), Zone::Fixed(-1800), "2024-03-05T12:32:09-00:30"},
      {Unix(0), Zone::UTC(), "1970-01-01T00:00:00Z"},
      {Unix(-1, 500'000'000), Zone::UTC(), "1969-12-31T23:59:59.5Z"},
      {core::kZeroTime, Zone::Local(), "0001-01-01T00:00:00Z"},
      {Unix(253402300799, 999'999'999), Zone::UTC(), "9999-12-31T23:59:59.999999999Z"},
      {Unix(-62167219200), Zone::UTC(), "0000-01-01T00:00:00Z"},
      {Unix(-62167219200 - 1), Zone::UTC(), "-0001-12-31T23:59:59Z"},  // computed only
      {Unix(253402300800), Zone::UTC(), "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::FormatRFC3339(c.t, c.zone), c.want);
  EXPECT_EQ(core::FormatRFC3339(Unix(1709643729)), "2024-03-05T14:02:09+01:00");

  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(core::FormatRFC3339(Unix(1709643729)), "2024-03-05T13:02:09Z");
}

TEST_F(ClockTest, ParseRFC3339) {
  struct Case {
    std::string text;
    TimePoint want;
    int offset;
  };
  // The offset is subtracted from the written time: 14:02:09+01:00 is 13:02:09 UTC. In the last
  // row that adds 23:59 to 23:30, which gives 23:29 UTC on 6 March.
  const Case cases[] = {
      {"2024-03-05T13:02:09Z", Unix(1709643729), 0},
      {"2024-03-05T14:02:09+01:00", Unix(1709643729), 3600},
      {"2024-03-05T08:02:09-05:00", Unix(1709643729), -5 * 3600},
      {"2024-03-05T13:02:09+00:00", Unix(1709643729), 0},
      {"2024-03-05T18:32:09+05:30", Unix(1709643729), 5 * 3600 + 1800},
      {"2024-03-05T13:02:09.5Z", Unix(1709643729, 500'000'000), 0},
      {"2024-03-05T13:02:09.123456789Z", Unix(1709643729, 123456789), 0},
      {"2024-03-05T13:02:09.1234567891234Z", Unix(1709643729, 123456789), 0},  // truncated
      {"2024-03-05T13:02:09.000Z", Unix(1709643729), 0},
      {"2024-02-29T00:00:00Z", Unix(1709164800), 0},
      {"1969-12-31T23:59:59.5Z", Unix(-1, 500'000'000), 0},
      {"2024-03-05T23:30:00-23:59", Unix(1709681400 + 23 * 3600 + 59 * 60), -(23 * 3600 + 59 * 60)},
  };
  for (const auto& c : cases) {
    auto got = core::ParseRFC3339Zoned(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(got->time, c.want) << c.text;
    // Z and +00:00 both give Fixed(0), so the spelling of a zero offset is not kept.
    EXPECT_EQ(got->zone, Zone::Fixed(c.offset)) << c.text;
    EXPECT_EQ(core::ParseRFC3339(c.text), c.want) << c.text;
  }
}

TEST_F(ClockTest, ParseRFC3339Rejects) {
  // One spelling is accepted: capital T and Z, a point with at least one digit after it, and an
  // offset with sign, two-digit hours, colon and two-digit minutes. The offset is required, and
  // second 60 is refused.
  const std::string texts[] = {
      "",
      "2024-03-05",
      "2024-03-05T13:02:09",
      "2024-03-05t13:02:09Z",
      "2024-03-05T13:02:09z",
      "2024-03-05 13:02:09Z",
      "2024-03-05T13:02Z",
      "2024-03-05T13:02:09+0100",
      "2024-03-05T13:02:09+01",
      "2024-03-05T13:02:09+1:00",
      "2024-03-05T13:02:09+24:00",
      "2024-03-05T13:02:09+01:60",
      "2024-03-05T13:02:09Z ",
      " 2024-03-05T13:02:09Z",
      "2024-03-05T13:02:09.Z",
      "2024-03-05T13:02:09,5Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T23:59:60Z",
      "2024-02-30T00:00:00Z",
      "2024-3-05T13:02:09Z",
      "20240305T130209Z",
      "2024-03-05T13:02:09ZZ",
      "2024-03-05T13:02:09+01:00Z",
  };
  for (const auto& t : texts) EXPECT_FALSE(core::ParseRFC3339(t).has_value()) << t;
}

TEST_F(ClockTest, RFC3339RoundTripKeepsItsOwnZone) {
  UseZone(kEST);
  for (const std::string text :
       {"2024-01-01T00:00:00Z", "2024-03-05T14:02:09.25+01:00", "2024-11-05T08:02:09-05:00",
        "2024-03-05T18:32:09.000000001+05:30", "0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z",
        "0001-01-01T05:00:00+05:00", "1600-02-29T12:00:00-03:00", "2262-04-12T00:00:00Z",
        "9999-12-31T23:59:59.999999999-23:59"}) {
    // The texts are already in the form the formatter writes; one with +00:00 would be read but
    // come back with Z. 0001-01-01T05:00:00+05:00 is the same instant as the zero time and still
    // keeps its offset.
    auto zoned = core::ParseRFC3339Zoned(text);
    ASSERT_TRUE(zoned.has_value()) << text;
    EXPECT_EQ(core::FormatRFC3339(zoned->time, zoned->zone), text);
    EXPECT_EQ(zoned->time.zone(), zoned->zone) << text;
    auto t = core::ParseRFC3339(text);
    ASSERT_TRUE(t.has_value()) << text;
    EXPECT_EQ(core::FormatRFC3339(*t), text);  // its own zone, not the local one
  }
  // Shown in the local zone when asked.
  EXPECT_EQ(core::FormatRFC3339(*core::ParseRFC3339("2024-01-01T00:00:00Z"), Zone::Local()),
            "2023-12-31T19:00:00-05:00");
}

TEST_F(ClockTest, YearsZeroTo9999) {
  struct Case {
    std::string text;
    std::int64_t unix_seconds;
  };
  // A signed 64-bit count of nanoseconds from 1970 ends near 9223372036.85 seconds either way. The
  // 1677 and 2262 rows lie just outside it, so a time held as such a count would fail here.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", -62167219200},  {"0000-02-29T00:00:00Z", -62162121600},
      {"0001-01-01T00:00:00Z", -62135596800},  {"1600-01-01T00:00:00Z", -11676096000},
      {"1677-09-21T00:12:43Z", -9223372037},   {"2262-04-12T00:00:00Z", 9223372800},
      {"9999-12-31T23:59:59Z", 253402300799},  {"9999-12-31T23:59:59+01:00", 253402297199},
  };
  for (const auto& c : cases) {
    auto t = core::ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(core::UnixSeconds(*t), c.unix_seconds) << c.text;
  }
  EXPECT_EQ(core::ParseRFC3339("0001-01-01T00:00:00Z"), core::kZeroTime);
  EXPECT_NE(core::ParseRFC3339("1600-01-01T00:00:00Z"), core::kZeroTime);
  EXPECT_LT(core::kZeroTime, *core::ParseRFC3339("1600-01-01T00:00:00Z"));
  EXPECT_LT(*core::ParseRFC3339("0000-12-31T23:59:59Z"), core::kZeroTime);

  // The fixed layouts, local and fixed, hold the same range.
  for (const std::string text : {"0000/01/01 00:00:00", "1600/07/01 12:30:00",
                                 "3000/01/01 00:00:00", "9999/12/31 23:59:59"}) {
    // The instant may leave these years in UTC: 0000/01/01 00:00:00 local is 23:00 the day before,
    // in year -1, and 9999/12/31 23:59:59 at -3600 is in year 10000. Both must come back
    // unchanged.
    for (const Zone zone : {Zone::Local(), Zone::UTC(), Zone::Fixed(-3600)}) {
      auto t = core::ParseTime(text, TimeLayout::kSlashDateTime, zone);
      ASSERT_TRUE(t.has_value()) << text;
      EXPECT_EQ(core::FormatTime(*t, TimeLayout::kSlashDateTime, zone), text);
    }
  }
  // The time between two far instants, and arithmetic past the ends of the nanosecond count.
  const TimePoint first = *core::ParseRFC3339("0000-01-01T00:00:00Z");
  const TimePoint last = *core::ParseRFC3339("9999-12-31T00:00:00Z");
  // Nearly 10000 years do not fit in the duration, so the difference stops at its limit instead of
  // wrapping to the wrong sign.
  EXPECT_EQ(last - first, TimePoint::duration::max());
  EXPECT_EQ(first - last, TimePoint::duration::min());
  // The sum passes through year 10000 before the nanosecond is taken off; the next one passes
  // through year -1.
  EXPECT_EQ(core::FormatRFC3339(last + 24h - 1ns), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(core::FormatRFC3339(first - 1s + 1500ms), "0000-01-01T00:00:00.5Z");
}

TEST_F(ClockTest, InstantsCompareWhateverTheirZones) {
  const TimePoint utc = *core::ParseRFC3339("2024-03-05T13:02:09Z");
  const TimePoint est = *core::ParseRFC3339("2024-03-05T08:02:09-05:00");
  // Equality looks at the instant alone, so equal times can still print differently.
  EXPECT_EQ(utc, est);
  EXPECT_EQ(core::FormatRFC3339(est + 1h), "2024-03-05T09:02:09-05:00");  // the zone stays
  EXPECT_EQ(core::FormatRFC3339(utc.In(Zone::Fixed(3600))), "2024-03-05T14:02:09+01:00");
  EXPECT_EQ(est - utc, 0ns);
  EXPECT_EQ(core::FromUnixSeconds(5).zone(), Zone::Local());
  // A default-made TimePoint is the start of year 1, not the Unix epoch.
  EXPECT_EQ(TimePoint{}, core::kZeroTime);
  EXPECT_EQ(core::kZeroTime.zone(), Zone::UTC());
  // A clock that gives a time in another zone still gives local times.
  core::FixedClock fixed(utc);
  EXPECT_EQ(core::Now(), utc);
  EXPECT_EQ(core::Now().zone(), Zone::Local());
}

TEST_F(ClockTest, CivilFieldsCarryOver) {
  struct Case {
    core::CivilTime in;
    std::string want;  // local, year-month-day hours:minutes:seconds
  };
  // Month 0 is the December before, so month -11 of 2024 is January 2023. Hour 25 with minute -1
  // is 01:00 the next day less a minute, 00:59. One nanosecond before midnight falls in the last
  // second of the previous day.
  const Case cases[] = {
      {{2024, 3, 0, 12, 0, 0}, "2024-02-29 12:00:00"},    // day 0: the last day of February
      {{2023, 3, 0, 12, 0, 0}, "2023-02-28 12:00:00"},
      {{2024, 1, 0, 0, 0, 0}, "2023-12-31 00:00:00"},     // back over a year
      {{2024, 13, 1, 0, 0, 0}, "2025-01-01 00:00:00"},
      {{2024, 0, 15, 0, 0, 0}, "2023-12-15 00:00:00"},
      {{2024, -11, 1, 0, 0, 0}, "2023-01-01 00:00:00"},
      {{2024, 12, 31, 23, 59, 60}, "2025-01-01 00:00:00"},
      {{2024, 3, 5, 25, -1, 0}, "2024-03-06 00:59:00"},
      {{2024, 3, 5, 0, 0, 0, 1'500'000'000}, "2024-03-05 00:00:01"},
      {{2024, 3, 5, 0, 0, 0, -1}, "2024-03-04 23:59:59"},
      {{2024, 3, 30, 12, 0, 0}, "2024-03-30 12:00:00"},    // the day before summer time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::FormatTime(core::FromCivil(c.in), TimeLayout::kDashDateTime), c.want)
        << c.in.year << "-" << c.in.month << "-" << c.in.day;
  }
}

TEST_F(ClockTest, OneCalendarDayBefore) {
  // Over the change to summer time a calendar day is 23 hours.
  const TimePoint now = *core::ParseTime("2024-03-31 12:00:00", TimeLayout::kDashDateTime);
  core::CivilTime c = core::ToCivil(now);
  EXPECT_EQ(c.offset_seconds, 7200);
  // c still carries the summer offset of 7200, so FromCivil must work out the offset for the new
  // date. Noon is 11:00 UTC on the 30th and 10:00 UTC on the 31st, 23 hours later; the old offset
  // would give 24.
  c.day -= 1;
  const TimePoint yesterday = core::FromCivil(c);
  EXPECT_EQ(now - yesterday, 23h);
  const core::CivilTime y = core::ToCivil(yesterday);
  EXPECT_EQ(y.year, 2024);
  EXPECT_EQ(y.month, 3);
  EXPECT_EQ(y.day, 30);
  EXPECT_EQ(y.hour, 12);
  EXPECT_EQ(y.offset_seconds, 3600);
}

TEST_F(ClockTest, ToCivilAndUnixSeconds) {
  const core::CivilTime c = core::ToCivil(kMarch, Zone::UTC());
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 3);
  EXPECT_EQ(c.day, 5);
  EXPECT_EQ(c.hour, 13);
  EXPECT_EQ(c.minute, 2);
  EXPECT_EQ(c.second, 9);
  EXPECT_EQ(c.nanosecond, 750'000'000);
  EXPECT_EQ(c.offset_seconds, 0);
  EXPECT_EQ(core::ToCivil(kMarch).hour, 14);
  EXPECT_EQ(core::ToCivil(kMarch, Zone::Fixed(-90 * 60)).offset_seconds, -5400);

  const core::CivilTime zero = core::ToCivil(core::kZeroTime);
  EXPECT_EQ(zero.year, 1);
  EXPECT_EQ(zero.month, 1);
  EXPECT_EQ(zero.day, 1);

  EXPECT_EQ(core::UnixSeconds(kMarch), 1709643729);
  EXPECT_EQ(core::UnixSeconds(Unix(-1, 500'000'000)), -1);  // rounded down, not toward zero
  EXPECT_EQ(core::FromUnixSeconds(1709643729), Unix(1709643729));
  EXPECT_EQ(Zone::Local().OffsetAt(kMarch), 3600);
  EXPECT_EQ(Zone::Local().OffsetAt(Unix(1719828000)), 7200);
  EXPECT_EQ(Zone::Fixed(0), Zone::UTC());
  EXPECT_NE(Zone::Local(), Zone::UTC());
}

// Has its own suite name because GoogleTest does not let TEST and TEST_F share one. Each
// FixedClock restores what it replaced when its scope ends, so nested ones must end innermost
// first.
TEST(Clock, FixedClockSetsAndRestores) {
  const TimePoint before = core::Now();
  {
    core::FixedClock fixed(kMarch);
    EXPECT_EQ(core::Now(), kMarch);
    EXPECT_EQ(core::Now(), kMarch);
    fixed.Set(kMarch + 1s);
    EXPECT_EQ(core::Now(), kMarch + 1s);
    {
      core::FixedClock inner(core::kZeroTime);
      EXPECT_EQ(core::Now(), core::kZeroTime);
    }
    EXPECT_EQ(core::Now(), kMarch + 1s);  // the outer clock is back
  }
  const TimePoint after = core::Now();
  EXPECT_GE(after, before);
  EXPECT_LT(after - before, 1h);  // the system clock again
}

TEST(Clock, SetClockReturnsThePreviousOne) {
  int calls = 0;
  // The lambda holds calls by reference, so it must be taken out before this function returns. The
  // checks in between are EXPECT, which carry on after a failure, so the reset is reached.
  core::Clock previous = core::SetClock([&] {
    ++calls;
    return kMarch + std::chrono::seconds(calls);
  });
  EXPECT_FALSE(previous);  // it was the system clock
  EXPECT_EQ(core::Now(), kMarch + 1s);
  EXPECT_EQ(core::Now(), kMarch + 2s);
  // Passing nullptr brings back the system clock and returns the lambda. The count then stays at
  // 2, because Now() no longer runs it.
  core::Clock mine = core::SetClock(nullptr);
  EXPECT_TRUE(mine);
  EXPECT_EQ(calls, 2);
  EXPECT_GT(core::Now(), kMarch + 1h);
  EXPECT_EQ(calls, 2);
}

}  // namespace
