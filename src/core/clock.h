// Points in time, the local-time formats of the logs and documents, and the clock tests can set.
//
// The local zone is the process's: the TZ environment variable as last read by tzset() (the first
// local conversion reads it). A test that sets TZ calls tzset() afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core {

// Nanoseconds since 1970-01-01 00:00:00 UTC; holds the instants from 1677-09-21 to 2262-04-11.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The zero time, 0001-01-01 00:00:00 UTC: the value of a point in time that was never set. It lies
// before what a TimePoint holds, so it is kept as the earliest TimePoint. Every conversion below
// saturates: an instant before the range gives the zero time, one after it TimePoint::max(); both
// still order correctly against every instant in range.
inline constexpr TimePoint kZeroTime = TimePoint::min();

// --- The clock ---

// The current time from the clock in force: the system clock unless a test replaced it.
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

// --- Zones ---

// The process's local zone, UTC, or a fixed offset east of UTC. A fixed offset of 0 is UTC.
class Zone {
 public:
  static Zone Local() { return Zone(true, 0); }
  static Zone UTC() { return Zone(false, 0); }
  static Zone Fixed(int offset_seconds) { return Zone(false, offset_seconds); }

  // Seconds east of UTC in force at `t`.
  int OffsetAt(TimePoint t) const;
  bool IsLocal() const { return local_; }
  bool operator==(const Zone&) const = default;

 private:
  Zone(bool local, int offset) : local_(local), offset_(offset) {}
  bool local_;
  int offset_;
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

// The calendar fields of `t` in `zone`. The zero time gives 0001-01-01 00:00:00 with offset 0.
CivilTime ToCivil(TimePoint t, Zone zone = Zone::Local());

// The instant of the calendar fields in `zone`. Fields out of their range carry over into the next
// larger one, so day 0 is the last day of the month before and month 13 is January of the next
// year (so "one calendar day before" is the day field minus one). In the local zone a wall-clock
// time skipped or repeated by a daylight-saving change gives one of the nearby instants.
TimePoint FromCivil(const CivilTime& civil, Zone zone = Zone::Local());

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded down; and back (saturating).
std::int64_t UnixSeconds(TimePoint t);
TimePoint FromUnixSeconds(std::int64_t seconds);

// --- Fixed layouts: four-digit year, every other field two digits ---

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
// "2024-03-05T14:02:09+01:00": date, "T", time, then "Z" for UTC or a sign, hours and minutes of the
// offset east of UTC. Written with the zone's offset at that instant (seconds of an offset are
// dropped), "Z" for an offset of 0, and after the seconds a "." and the fraction of a second only
// when it is not zero, without trailing zeros ("…:09.5Z"). The zero time is written
// "0001-01-01T00:00:00Z" in every zone.
//
// Read: exactly that form with an upper-case "T" and "Z"; a fraction of one or more digits after
// the seconds is allowed (digits past the ninth are dropped); fields must be in range (the offset's
// hours 0 to 23 and minutes 0 to 59); no blanks, nothing after the zone.

// In local time.
std::string FormatRFC3339(TimePoint t);
std::string FormatRFC3339(TimePoint t, Zone zone);

Result<TimePoint> ParseRFC3339(std::string_view text);

// The instant and the fixed zone of the offset it was written with.
struct ZonedTime {
  TimePoint time;
  Zone zone;
};
Result<ZonedTime> ParseRFC3339Zoned(std::string_view text);

}  // namespace core
