#ifndef CORVANE_CORE_TIME_H_
#define CORVANE_CORE_TIME_H_

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

// The only place that turns instants into dates and text and back:
// instants with a zone, RFC 3339 text, calendar days.
namespace corvane {

// Where wall-clock readings come from: UTC, the machine's zone (its offset
// looked up per instant, so daylight saving is right), or a fixed offset.
class Zone {
 public:
  Zone();  // UTC

  static Zone Utc();
  static Zone Local();
  // seconds east of UTC
  static Zone Fixed(int offset_seconds, std::string name = "");

  // Seconds east of UTC in effect at the instant.
  int OffsetAt(std::int64_t unix_seconds) const;

  // The zone's abbreviation in effect at the instant, as the chat prompt
  // names it: "UTC", the machine's own (e.g. "CET", "MSK"), or the fixed
  // zone's name (possibly empty).
  std::string AbbreviationAt(std::int64_t unix_seconds) const;

  // "UTC", "Local", or the fixed zone's name.
  const std::string& name() const { return name_; }

 private:
  enum class Kind : std::uint8_t { kUtc, kLocal, kFixed };
  Zone(Kind kind, int offset, std::string name);

  Kind kind_;
  int offset_;
  std::string name_;
};

// An instant with the zone its calendar fields are read in. Seconds since the
// Unix epoch plus nanoseconds, so the zero time (0001-01-01T00:00:00Z, the
// "no time" marker in stored records) is representable. Years are limited to
// those of std::chrono::year.
class Time {
 public:
  Time();  // the zero time

  static Time Zero() { return Time(); }
  // The instant sec seconds and nsec nanoseconds after the Unix epoch, in the
  // local zone; nsec may be outside [0, 1e9).
  static Time FromUnix(std::int64_t sec, std::int64_t nsec = 0);
  // The instant at that wall-clock reading in zone. Out-of-range fields
  // carry over (October 32 is November 1; hour 24 the next day). In the
  // local zone a reading skipped by a daylight-saving jump takes the offset
  // before the jump; one repeated by a jump, its first occurrence.
  static Time Date(int year, int month, int day, int hour, int minute, int second, int nanosecond,
                   const Zone& zone);

  bool IsZero() const;

  Time UTC() const { return In(Zone::Utc()); }
  Time Local() const { return In(Zone::Local()); }
  Time In(const Zone& zone) const { return Time(sec_, nsec_, zone); }
  const Zone& zone() const { return zone_; }

  std::int64_t UnixSeconds() const { return sec_; }
  // Meaningful for years 1678 to 2261, where the count fits 64 bits.
  std::int64_t UnixNanos() const { return sec_ * 1'000'000'000 + nsec_; }

  Time Add(std::chrono::nanoseconds d) const;
  // this - other, saturated at the limits of nanoseconds.
  std::chrono::nanoseconds Sub(const Time& other) const;

  // Calendar fields in the time's zone.
  int Year() const;
  int Month() const;  // 1 to 12
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  int Nanosecond() const { return nsec_; }
  int Weekday() const;                    // 0 = Sunday
  int Offset() const { return offset_; }  // seconds east of UTC

  // Adds to the calendar fields and normalises as Date does: October 31 plus
  // one month is December 1.
  Time AddDate(int years, int months, int days) const;

  // 2006-01-02T15:04:05Z07:00, with "Z" for a zero offset.
  std::string FormatRFC3339() const;
  // As FormatRFC3339 with up to nine fraction digits, trailing zeros dropped,
  // no fraction at all for whole seconds.
  std::string FormatRFC3339Nano() const;
  // YYYY-MM-DD in the time's zone.
  std::string DayString() const;
  // "Tuesday, 5 May 2026, 09:03:07": English names, day without leading zero,
  // 24-hour clock, in the time's zone.
  std::string FormatLongDateTime() const;
  // "5 May 2026, 09:30:15": FormatLongDateTime without the weekday.
  std::string FormatDayMonthYearTime() const;
  // "2026-05-05 09:30:15" in the time's zone.
  std::string FormatDateTime() const;
  // "2026-05-05_093015" in the time's zone: sorts in time order inside file
  // names.
  std::string FormatFileStamp() const;
  std::string ZoneAbbreviation() const { return zone_.AbbreviationAt(sec_); }

  friend bool operator==(const Time& a, const Time& b) {
    return a.sec_ == b.sec_ && a.nsec_ == b.nsec_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.sec_ <=> b.sec_; c != 0) return c;
    return a.nsec_ <=> b.nsec_;
  }

 private:
  struct Fields {
    int year, month, day, hour, minute, second;
  };

  Time(std::int64_t sec, std::int32_t nsec, Zone zone);
  Fields fields() const;
  std::string Format(bool with_fraction) const;

  std::int64_t sec_;
  std::int32_t nsec_;
  std::int32_t offset_;  // zone_'s offset at this instant
  Zone zone_;
};

// Parses RFC 3339 text: a
// fraction of any length after the seconds (nanoseconds kept), "Z" or
// +hh:mm/-hh:mm, strict field ranges. The offset is kept as a fixed zone; "Z"
// gives UTC. Fails with `parsing time "text": reason`.
Result<Time> ParseRFC3339(std::string_view text);

// "YYYY/MM/DD HH:MM:SS " in the local zone: the prefix of run-time log lines.
std::string LogPrefix(const Time& t);

// A clock that components take for tests; an empty one means Now.
using NowFn = std::function<Time()>;

// The system clock, in the local zone.
Time Now();

// now() when set, else Now().
inline Time NowOr(const NowFn& now) { return now ? now() : Now(); }

}  // namespace corvane

#endif  // CORVANE_CORE_TIME_H_
