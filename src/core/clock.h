// Points in time, the local-time formats of the logs and documents, and the clock tests can set.
//
// The local zone is the process's: the TZ environment variable as last read by tzset() (the first
// local conversion reads it). A test that sets TZ calls tzset() afterwards.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

class TimePoint;

// --- Zones ---

// The process's local zone, UTC, or a fixed offset east of UTC. A fixed offset of 0 is UTC.
class Zone {
 public:
  static constexpr Zone Local() { return Zone(true, 0); }
  static constexpr Zone UTC() { return Zone(false, 0); }
  static constexpr Zone Fixed(int offset_seconds) { return Zone(false, offset_seconds); }

  // Seconds east of UTC in force at `t`.
  int OffsetAt(const TimePoint& t) const;
  bool IsLocal() const { return local_; }
  bool operator==(const Zone&) const = default;

 private:
  constexpr Zone(bool local, int offset) : local_(local), offset_(offset) {}
  bool local_;
  int offset_;
};

// An instant, to the nanosecond, of any year from well before year 0 to well after 9999, with the
// zone it is shown in: a time read from a document keeps the offset it was written with, the
// clock's times are in the local zone. Instants compare by the instant alone, whatever their
// zones (08:00-05:00 equals 13:00Z). Arithmetic with std::chrono durations keeps the zone.
class TimePoint {
 public:
  using duration = std::chrono::nanoseconds;

  // The zero time (see kZeroTime).
  constexpr TimePoint() = default;
  // The instant `since_epoch` after 1970-01-01 00:00:00 UTC, in the local zone.
  template <class Rep, class Period>
  constexpr explicit TimePoint(std::chrono::duration<Rep, Period> since_epoch)
      : seconds_(0), zone_(Zone::Local()) {
    *this += since_epoch;
  }

  // The same instant shown in `zone`.
  constexpr TimePoint In(Zone zone) const {
    TimePoint t = *this;
    t.zone_ = zone;
    return t;
  }
  constexpr Zone zone() const { return zone_; }
  // Whole seconds since the epoch, rounded down, and the nanoseconds past them (0 to 999999999).
  constexpr std::int64_t seconds() const { return seconds_; }
  constexpr int nanoseconds() const { return nanos_; }
  // Nanoseconds since the epoch; holds only the instants from 1677 to 2262 and saturates beyond.
  duration time_since_epoch() const;

  template <class Rep, class Period>
  constexpr TimePoint& operator+=(std::chrono::duration<Rep, Period> d) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(d);
    const std::int64_t nanos =
        nanos_ + std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole).count();
    seconds_ += static_cast<std::int64_t>(whole.count()) + nanos / 1'000'000'000;
    nanos_ = static_cast<int>(nanos % 1'000'000'000);
    return *this;
  }
  template <class Rep, class Period>
  constexpr TimePoint& operator-=(std::chrono::duration<Rep, Period> d) {
    return *this += -d;
  }
  template <class Rep, class Period>
  friend constexpr TimePoint operator+(TimePoint t, std::chrono::duration<Rep, Period> d) {
    return t += d;
  }
  template <class Rep, class Period>
  friend constexpr TimePoint operator-(TimePoint t, std::chrono::duration<Rep, Period> d) {
    return t -= d;
  }
  // The time from `b` to `a`; saturates beyond about 292 years.
  friend duration operator-(const TimePoint& a, const TimePoint& b);

  friend constexpr bool operator==(const TimePoint& a, const TimePoint& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend constexpr std::strong_ordering operator<=>(const TimePoint& a, const TimePoint& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  std::int64_t seconds_ = -62'135'596'800;  // 0001-01-01 00:00:00 UTC
  int nanos_ = 0;
  Zone zone_ = Zone::UTC();
};

// Shows a time in test failures, as RFC 3339 in its own zone.
void PrintTo(const TimePoint& t, std::ostream* out);

// The zero time, 0001-01-01 00:00:00 UTC: the value of a point in time that was never set, and
// of a default-constructed TimePoint.
inline constexpr TimePoint kZeroTime{};

// --- The clock ---

// The current time from the clock in force (the system clock unless a test replaced it), in the
// local zone.
TimePoint Now();

// Replaces the clock that Now() reads, process-wide; an empty function restores the system clock.
// Returns the clock it replaced (empty for the system clock). Safe against concurrent Now().
using Clock = std::function<TimePoint()>;
Clock SetClock(Clock clock);

// For tests: Now() gives a fixed instant while this lives (Set moves it); the destructor puts back
// the clock that was in force before.
class FixedClock {
 public:
  explicit FixedClock(TimePoint t);
  ~FixedClock();
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void Set(TimePoint t);

 private:
  struct State;
  std::shared_ptr<State> state_;
  Clock previous_;
};

// --- Calendar fields ---

struct CivilTime {
  int year = 1;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_seconds = 0;  // the zone's offset at that instant; set by ToCivil, unused by FromCivil
};

// The calendar fields of `t` in `zone`. The zero time in the local zone gives 0001-01-01 00:00:00
// with offset 0 (not the local zone's offset of that age).
CivilTime ToCivil(TimePoint t, Zone zone = Zone::Local());

// The instant of the calendar fields, in `zone`. Fields out of their range carry over into the next
// larger one, so day 0 is the last day of the month before and month 13 is January of the next
// year (so "one calendar day before" is the day field minus one). In the local zone a wall-clock
// time skipped or repeated by a daylight-saving change gives one of the nearby instants.
TimePoint FromCivil(const CivilTime& civil, Zone zone = Zone::Local());

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded down; and back, in the local zone.
std::int64_t UnixSeconds(TimePoint t);
TimePoint FromUnixSeconds(std::int64_t seconds);

// --- Fixed layouts: four-digit year (years 0 to 9999), every other field two digits ---

enum class TimeLayout {
  kSlashDateTime,  // year/month/day hours:minutes:seconds, "2024/03/05 14:02:09"
  kDashDateTime,   // year-month-day hours:minutes:seconds, "2024-03-05 14:02:09"
  kStamp,          // the 14-digit stamp yearmonthdayhoursminutesseconds, "20240305140209"
};

// Fractions of a second are dropped (not rounded).
std::string FormatTime(TimePoint t, TimeLayout layout, Zone zone = Zone::Local());

// The whole text in exactly the layout, every field in its range (the day for its month and year,
// seconds 0 to 59), read as a wall-clock time in `zone`.
Result<TimePoint> ParseTime(std::string_view text, TimeLayout layout, Zone zone = Zone::Local());

// --- RFC 3339 ---
//
// "2024-03-05T14:02:09+01:00": date (years 0000 to 9999), "T", time, then "Z" for UTC or a sign,
// hours and minutes of the offset east of UTC. Written with the zone's offset at that instant
// (seconds of an offset are dropped), "Z" for an offset of 0, and after the seconds a "." and the
// fraction of a second only when it is not zero, without trailing zeros ("…:09.5Z"). The zero
// time in the local zone is written "0001-01-01T00:00:00Z".
//
// Read: exactly that form with an upper-case "T" and "Z"; a fraction of one or more digits after
// the seconds is allowed (digits past the ninth are dropped); fields must be in range (the offset's
// hours 0 to 23 and minutes 0 to 59); no blanks, nothing after the zone. The time read is in the
// fixed zone of its offset, so written back it is the same text (but for the fraction's trailing
// zeros and "+00:00", which is written "Z").

// In the time's own zone.
std::string FormatRFC3339(TimePoint t);
std::string FormatRFC3339(TimePoint t, Zone zone);

Result<TimePoint> ParseRFC3339(std::string_view text);

// The instant and the fixed zone of the offset it was written with (the time's own zone).
struct ZonedTime {
  TimePoint time;
  Zone zone;
};
Result<ZonedTime> ParseRFC3339Zoned(std::string_view text);

}  // namespace core
