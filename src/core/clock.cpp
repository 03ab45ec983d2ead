/*
 * Gives the program its current time from one replaceable, process-wide clock, and converts
 * instants to and from calendar fields, fixed text layouts and RFC 3339. An instant is handled as
 * seconds since 1970 plus nanoseconds. Formatting goes through ToCivil and then appends digits;
 * parsing fills a CivilTime, checks its ranges and hands it to FromCivil. The calendar arithmetic
 * is done here, and the system's zone rules are asked only for local time. Clock replacements
 * nest, so each FixedClock must be destroyed before the one created ahead of it.
 */
#include "core/clock.h"

#include <ctime>

#include <atomic>
#include <limits>
#include <mutex>
#include <ostream>

#include "core/text.h"

namespace core {

// --- The clock ---

namespace {

// The mutex guards `clock`. `replaced` says whether `clock` is non-empty and is written only with
// the mutex held, so the two agree whenever the lock is free.
struct ClockSlot {
  std::mutex mutex;
  Clock clock;                    // empty: the system clock
  std::atomic<bool> replaced{false};  // lets Now() skip the lock while no test replaced the clock
};

// Built on first use, so Now() also works while other files' static objects are still being
// initialised.
ClockSlot& Slot() {
  static ClockSlot slot;
  return slot;
}

}  // namespace

TimePoint Now() {
  ClockSlot& slot = Slot();
  if (slot.replaced.load(std::memory_order_acquire)) {
    Clock clock;
    {
      // The clock is copied under the lock but called after its release, so a slow clock blocks
      // nobody and one that itself uses Now() or SetClock() cannot deadlock.
      std::lock_guard lock(slot.mutex);
      clock = slot.clock;
    }
    // Checked again because the clock may have been reset between the flag's load and the lock;
    // the system clock then answers.
    if (clock) return clock().In(Zone::Local());
  }
  return TimePoint(std::chrono::system_clock::now().time_since_epoch());
}

// Hands back the clock that was in force so the caller can restore it. An empty clock brings the
// system clock back.
Clock SetClock(Clock clock) {
  ClockSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  Clock previous = std::move(slot.clock);
  slot.clock = std::move(clock);
  slot.replaced.store(static_cast<bool>(slot.clock), std::memory_order_release);
  return previous;
}

// Shared between the FixedClock and the function it installs. A thread that copied that function
// in Now() may still call it after the FixedClock is gone, and its shared pointer keeps this
// alive.
struct FixedClock::State {
  std::mutex mutex;
  TimePoint now;
};

FixedClock::FixedClock(TimePoint t) : state_(std::make_shared<State>()) {
  state_->now = t;
  std::shared_ptr<State> state = state_;
  previous_ = SetClock([state] {
    std::lock_guard lock(state->mutex);
    return state->now;
  });
}

// Puts back whatever the constructor found. Out of order, this would reinstall the clock of an
// object already destroyed.
FixedClock::~FixedClock() { SetClock(std::move(previous_)); }

void FixedClock::Set(TimePoint t) {
  std::lock_guard lock(state_->mutex);
  state_->now = t;
}

// --- Instants ---

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Clamps instead of wrapping: 9,300,000,000 seconds would be 9.3e18 ns, above the 64-bit limit of
// about 9.22e18, so the maximum comes back. The sign of `seconds` picks the end.
std::int64_t SaturatingNanos(std::int64_t seconds, std::int64_t nanos) {
  std::int64_t total;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return seconds < 0 ? std::numeric_limits<std::int64_t>::min()
                       : std::numeric_limits<std::int64_t>::max();
  }
  return total;
}

}  // namespace

// Nanoseconds in 64 bits reach about 292 years either side of 1970; instants further out give the
// nearest limit.
TimePoint::duration TimePoint::time_since_epoch() const {
  return duration(SaturatingNanos(seconds_, nanos_));
}

TimePoint::duration operator-(const TimePoint& a, const TimePoint& b) {
  std::int64_t seconds;
  if (__builtin_sub_overflow(a.seconds_, b.seconds_, &seconds)) {
    return TimePoint::duration(a > b ? std::numeric_limits<std::int64_t>::max()
                                     : std::numeric_limits<std::int64_t>::min());
  }
  // The nanosecond difference may be negative and is simply added: 5.2 s minus 3.9 s is 2 s and
  // -700,000,000 ns, which makes 1.3 s.
  return TimePoint::duration(SaturatingNanos(seconds, a.nanos_ - b.nanos_));
}

void PrintTo(const TimePoint& t, std::ostream* out) { *out << FormatRFC3339(t); }

// --- Conversions ---

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (any year).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from March, so a leap day falls at the very end and shifts no later month.
  // January and February belong to the year before.
  year -= month <= 2;
  // Division rounds toward zero, so negative years are shifted first to round down: year -1 gives
  // -400 / 400, era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<std::int64_t>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 gives the days before each month: 0, 31, 61 and so
  // on.
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and doe is 135080, so the result is 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Date {
  std::int64_t year;
  int month, day;
};

Date CivilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where leaving it out would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2), month, day};
}

CivilTime CivilFromSeconds(std::int64_t seconds, int nanos, int offset) {
  const std::int64_t local = seconds + offset;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Times before 1970 leave a negative remainder, so a day is borrowed: -1 becomes day -1 with
  // 86399 seconds, 1969-12-31 23:59:59.
  if (rest < 0) rest += 86400, --days;
  const Date date = CivilFromDays(days);
  CivilTime c;
  c.year = static_cast<int>(date.year);
  c.month = date.month;
  c.day = date.day;
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanosecond = nanos;
  c.offset_seconds = offset;
  return c;
}

int LocalOffset(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

int Zone::OffsetAt(const TimePoint& t) const {
  if (!local_) return offset_;
  return LocalOffset(t.seconds());
}

CivilTime ToCivil(TimePoint t, Zone zone) {
  // The zero time in local time gives the default fields, not fields shifted by the machine's
  // offset.
  if (t == kZeroTime && zone.IsLocal()) return CivilTime{};
  return CivilFromSeconds(t.seconds(), t.nanoseconds(), zone.OffsetAt(t));
}

TimePoint FromCivil(const CivilTime& civil, Zone zone) {
  // Carry nanoseconds into seconds and months into years first; the rest carries below. No sum
  // of int fields leaves the range of the 64-bit seconds.
  std::int64_t nanos = civil.nanosecond % kNanosPerSecond;
  std::int64_t carry_seconds = civil.nanosecond / kNanosPerSecond;
  if (nanos < 0) nanos += kNanosPerSecond, --carry_seconds;
  // Month 14 of 2023 gives 24289 months, which is year 2024 and month0 1, February. DaysFromCivil
  // needs a month in range; surplus days are added to its result instead.
  const std::int64_t months = static_cast<std::int64_t>(civil.year) * 12 + (civil.month - 1);
  std::int64_t year = months / 12;
  std::int64_t month0 = months % 12;
  if (month0 < 0) month0 += 12, --year;

  // The wall-clock time read as UTC.
  const std::int64_t wall = (DaysFromCivil(year, static_cast<int>(month0) + 1, 1) + civil.day - 1) * 86400 +
                            static_cast<std::int64_t>(civil.hour) * 3600 +
                            static_cast<std::int64_t>(civil.minute) * 60 + civil.second + carry_seconds;
  std::int64_t seconds;
  if (!zone.IsLocal()) {
    seconds = wall - zone.OffsetAt(TimePoint{});
  } else {
    // The fields carried over by the calendar above; the zone settles the offset.
    const CivilTime w = CivilFromSeconds(wall, 0, 0);
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = -1;
    // mktime's return of -1 cannot signal failure, since it is also the valid instant one second
    // before the epoch.
    tm.tm_wday = -1;  // stays -1 only when the conversion fails
    const std::time_t t = ::mktime(&tm);
    // Where the zone cannot say, the offset in force at the wall-clock time read as UTC will do.
    seconds = tm.tm_wday == -1 ? wall - LocalOffset(wall) : static_cast<std::int64_t>(t);
  }
  return (TimePoint(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(nanos)).In(zone);
}

std::int64_t UnixSeconds(TimePoint t) { return t.seconds(); }

TimePoint FromUnixSeconds(std::int64_t seconds) { return TimePoint(std::chrono::seconds(seconds)); }

// --- Fixed layouts ---

namespace {

// Pads with zeros on the left and drops digits beyond `width`. `value` must not be negative and
// `width` must fit the buffer.
void AppendDigits(std::string& out, int value, int width) {
  char buf[16];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf, static_cast<std::size_t>(width));
}

void AppendDateTime(std::string& out, const CivilTime& c, char date_sep, char between, char time_sep) {
  // Only computed times leave the years 0 to 9999; they keep their sign and every digit.
  int year = c.year;
  if (year < 0) out.push_back('-'), year = -year;
  // One more place for each digit beyond four: 12345 gets width 5.
  int width = 4;
  for (int y = year / 10000; y > 0; y /= 10) ++width;
  AppendDigits(out, year, width);
  if (date_sep) out.push_back(date_sep);
  AppendDigits(out, c.month, 2);
  if (date_sep) out.push_back(date_sep);
  AppendDigits(out, c.day, 2);
  if (between) out.push_back(between);
  AppendDigits(out, c.hour, 2);
  if (time_sep) out.push_back(time_sep);
  AppendDigits(out, c.minute, 2);
  if (time_sep) out.push_back(time_sep);
  AppendDigits(out, c.second, 2);
}

struct Separators {
  char date, between, time;
  const char* name;
};

Separators SeparatorsOf(TimeLayout layout) {
  switch (layout) {
    case TimeLayout::kSlashDateTime:
      return {'/', ' ', ':', "year/month/day hours:minutes:seconds"};
    case TimeLayout::kDashDateTime:
      return {'-', ' ', ':', "year-month-day hours:minutes:seconds"};
    case TimeLayout::kStamp:
      break;
  }
  return {0, 0, 0, "a 14-digit time stamp"};
}

// Reads `text` from `at` as date and time with the given separators; advances `at`.
bool ReadDateTime(std::string_view text, std::size_t& at, const Separators& sep, CivilTime& c) {
  // Takes exactly `width` digits, with no sign or space, and leaves `at` alone on failure.
  const auto number = [&](int width, int& out) {
    if (at + static_cast<std::size_t>(width) > text.size()) return false;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      const char ch = text[at + static_cast<std::size_t>(i)];
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + (ch - '0');
    }
    at += static_cast<std::size_t>(width);
    out = value;
    return true;
  };
  // A separator of 0 matches without consuming anything, which lets the 14-digit stamp share this
  // reader.
  const auto literal = [&](char ch) {
    if (ch == 0) return true;
    if (at >= text.size() || text[at] != ch) return false;
    ++at;
    return true;
  };
  if (!(number(4, c.year) && literal(sep.date) && number(2, c.month) && literal(sep.date) &&
        number(2, c.day) && literal(sep.between) && number(2, c.hour) && literal(sep.time) &&
        number(2, c.minute) && literal(sep.time) && number(2, c.second))) {
    return false;
  }
  // The month is checked before DaysIn uses it. A leap second, :60, is refused.
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= DaysIn(c.year, c.month) &&
         c.hour <= 23 && c.minute <= 59 && c.second <= 59;
}

}  // namespace

std::string FormatTime(TimePoint t, TimeLayout layout, Zone zone) {
  const Separators sep = SeparatorsOf(layout);
  std::string out;
  out.reserve(19);
  AppendDateTime(out, ToCivil(t, zone), sep.date, sep.between, sep.time);
  return out;
}

Result<TimePoint> ParseTime(std::string_view text, TimeLayout layout, Zone zone) {
  const Separators sep = SeparatorsOf(layout);
  CivilTime c;
  std::size_t at = 0;
  // The whole text must be used up; trailing characters are an error.
  if (!ReadDateTime(text, at, sep, c) || at != text.size()) {
    return Fail("cannot read {} as {}", Quote(text), sep.name);
  }
  return FromCivil(c, zone);
}

// --- RFC 3339 ---

std::string FormatRFC3339(TimePoint t) { return FormatRFC3339(t, t.zone()); }

std::string FormatRFC3339(TimePoint t, Zone zone) {
  const CivilTime c = ToCivil(t, zone);
  std::string out;
  out.reserve(35);
  AppendDateTime(out, c, '-', 'T', ':');
  // Trailing zeros go but leading ones stay: 5,000,000 ns becomes fraction 5 with 3 digits,
  // ".005". The loop would never end on zero, hence the test.
  if (c.nanosecond != 0) {
    int digits = 9;
    int fraction = c.nanosecond;
    while (fraction % 10 == 0) fraction /= 10, --digits;
    out.push_back('.');
    AppendDigits(out, fraction, digits);
  }
  if (c.offset_seconds == 0) {
    out.push_back('Z');
  } else {
    int minutes = c.offset_seconds / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    AppendDigits(out, minutes / 60, 2);
    out.push_back(':');
    AppendDigits(out, minutes % 60, 2);
  }
  return out;
}

Result<ZonedTime> ParseRFC3339Zoned(std::string_view text) {
  const auto fail = [&] { return Fail("cannot read {} as an RFC 3339 time", Quote(text)); };
  CivilTime c;
  std::size_t at = 0;
  if (!ReadDateTime(text, at, Separators{'-', 'T', ':', ""}, c)) return fail();
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    int nanos = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the ninth are read but dropped, so a longer fraction is cut, not rounded, and
      // `nanos` stays within an int.
      if (at - first < 9) nanos = nanos * 10 + (text[at] - '0');
      ++at;
    }
    if (at == first) return fail();
    // Scales short fractions up to nanoseconds: ".5" becomes 500,000,000.
    for (std::size_t n = at - first; n < 9; ++n) nanos *= 10;
    c.nanosecond = nanos;
  }
  int offset = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const bool negative = text[at] == '-';
    ++at;
    const auto two = [&](int& out) {
      if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' ||
          text[at + 1] > '9') {
        return false;
      }
      out = (text[at] - '0') * 10 + (text[at + 1] - '0');
      at += 2;
      return true;
    };
    int hours = 0, minutes = 0;
    if (!two(hours) || at >= text.size() || text[at++] != ':' || !two(minutes)) return fail();
    if (hours > 23 || minutes > 59) return fail();
    // "-05:30" gives (5 * 60 + 30) * 60 = 19800, then -19800 seconds.
    offset = (hours * 60 + minutes) * 60;
    if (negative) offset = -offset;
  } else {
    return fail();
  }
  if (at != text.size()) return fail();
  const Zone zone = Zone::Fixed(offset);
  return ZonedTime{FromCivil(c, zone), zone};  // FromCivil gives the time in that zone
}

// The separate zone is dropped, but the time still carries it, so FormatRFC3339 without a zone
// writes the offset that was read.
Result<TimePoint> ParseRFC3339(std::string_view text) {
  auto zoned = ParseRFC3339Zoned(text);
  if (!zoned) return std::unexpected(zoned.error());
  return zoned->time;
}

}  // namespace core
