/*
 * Converts between instants (seconds and nanoseconds since the Unix epoch) and calendar fields in
 * a zone. A Time caches its zone's offset when it is built. Date goes from fields to an instant by
 * carrying out-of-range fields with Normalize and counting days with DaysFromCivil. fields() goes
 * back through FloorDiv and std::chrono. Local offsets and abbreviations come from localtime_r.
 */
#include "core/time.h"

#include <time.h>

#include <limits>

namespace corvane {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr std::int64_t kZeroUnixSeconds = -62135596800;

// Rounds toward negative infinity, unlike C++ division: FloorDiv(-1, 86400) is -1, not 0, so an
// instant just before the epoch falls on the previous day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Moves whole multiples of base from lo into hi so that
// 0 <= lo < base.
void Normalize(std::int64_t* hi, std::int64_t* lo, std::int64_t base) {
  // For example, hi 10, lo -5 and base 60 give carry -1, leaving hi 9 and lo 55.
  const std::int64_t carry = FloorDiv(*lo, base);
  *hi += carry;
  *lo -= carry * base;
}

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Starting from day 1 keeps year_month_day valid and lets an out-of-range day count on from
  // there. October 32 becomes October 1 plus 31 days, which is November 1, and day 0 becomes the
  // previous month's last day.
  const chr::year_month_day first{chr::year{static_cast<int>(year)},
                                  chr::month{static_cast<unsigned>(month)}, chr::day{1}};
  return chr::sys_days{first}.time_since_epoch().count() + (day - 1);
}

}  // namespace

Zone::Zone() : Zone(Kind::kUtc, 0, "UTC") {}

Zone::Zone(Kind kind, int offset, std::string name)
    : kind_(kind), offset_(offset), name_(std::move(name)) {}

Zone Zone::Utc() { return Zone(); }

Zone Zone::Local() { return Zone(Kind::kLocal, 0, "Local"); }

Zone Zone::Fixed(int offset_seconds, std::string name) {
  return Zone(Kind::kFixed, offset_seconds, std::move(name));
}

int Zone::OffsetAt(std::int64_t unix_seconds) const {
  if (kind_ != Kind::kLocal) return offset_;
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local;
  // The offset is the tm_gmtoff of the C library's local conversion; a failed conversion gives 0.
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

std::string Zone::AbbreviationAt(std::int64_t unix_seconds) const {
  switch (kind_) {
    case Kind::kUtc:
      return "UTC";
    case Kind::kFixed:
      return name_;
    case Kind::kLocal:
      break;
  }
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr || local.tm_zone == nullptr) return "";
  return local.tm_zone;
}

Time::Time() : Time(kZeroUnixSeconds, 0, Zone::Utc()) {}

// offset_ is looked up once here, so calendar reads need no further zone lookups; In builds a new
// Time to change zone.
Time::Time(std::int64_t sec, std::int32_t nsec, Zone zone)
    : sec_(sec), nsec_(nsec), offset_(zone.OffsetAt(sec)), zone_(std::move(zone)) {}

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec) {
  Normalize(&sec, &nsec, kNanosPerSecond);
  return Time(sec, static_cast<std::int32_t>(nsec), Zone::Local());
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int nanosecond,
                const Zone& zone) {
  // The month is made 0-based so Normalize can carry it in twelves: month 13 becomes mon 12, then
  // year + 1 and mon 0.
  std::int64_t y = year, mon = std::int64_t{month} - 1, d = day, h = hour, mi = minute, s = second,
               ns = nanosecond;
  Normalize(&y, &mon, 12);
  // Carries run from nanoseconds upward, so each carry reaches the next field before that field is
  // normalised. Days are left for DaysFromCivil.
  Normalize(&s, &ns, kNanosPerSecond);
  Normalize(&mi, &s, 60);
  Normalize(&h, &mi, 60);
  Normalize(&d, &h, 24);
  std::int64_t unix = DaysFromCivil(y, mon + 1, d) * kSecondsPerDay + h * 3600 + mi * 60 + s;
  // The offset depends on the instant we are looking for. Try the one in
  // effect at the reading taken as UTC; if the instant it gives has another
  // offset, the reading is near a transition and that other offset is the one
  // we take (a skipped reading lands before the jump, a repeated one on its
  // first occurrence).
  int offset = zone.OffsetAt(unix);
  if (offset != 0) {
    const int corrected = zone.OffsetAt(unix - offset);
    if (corrected != offset) offset = corrected;
    unix -= offset;
  }
  return Time(unix, static_cast<std::int32_t>(ns), zone);
}

bool Time::IsZero() const { return sec_ == kZeroUnixSeconds && nsec_ == 0; }

Time Time::Add(chr::nanoseconds d) const {
  // Both parts are truncated toward zero and take d's sign. Normalize then borrows, so nsec_ 0
  // plus -1 ns gives one second earlier with 999999999.
  std::int64_t sec = sec_ + d.count() / kNanosPerSecond;
  std::int64_t nsec = nsec_ + d.count() % kNanosPerSecond;
  Normalize(&sec, &nsec, kNanosPerSecond);
  return Time(sec, static_cast<std::int32_t>(nsec), zone_);
}

chr::nanoseconds Time::Sub(const Time& other) const {
  using Limits = std::numeric_limits<std::int64_t>;
  // The order is taken first so that an overflow saturates in the right direction. The zero time
  // and a current time lie about 6.4e10 seconds apart, which in nanoseconds exceeds the int64
  // limit of about 9.2e18.
  const bool later = *this > other;
  std::int64_t seconds = 0, nanos = 0;
  if (__builtin_sub_overflow(sec_, other.sec_, &seconds) ||
      __builtin_mul_overflow(seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, std::int64_t{nsec_} - other.nsec_, &nanos)) {
    return chr::nanoseconds(later ? Limits::max() : Limits::min());
  }
  return chr::nanoseconds(nanos);
}

Time::Fields Time::fields() const {
  // FloorDiv keeps clock in [0, 86400) before the epoch: local -1 gives days -1 and clock 86399,
  // that is 1969-12-31 23:59:59.
  const std::int64_t local = sec_ + offset_;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t clock = local - days * kSecondsPerDay;
  const chr::year_month_day date{chr::sys_days{chr::days{days}}};
  return Fields{static_cast<int>(date.year()),
                static_cast<int>(static_cast<unsigned>(date.month())),
                static_cast<int>(static_cast<unsigned>(date.day())),
                static_cast<int>(clock / 3600),
                static_cast<int>(clock / 60 % 60),
                static_cast<int>(clock % 60)};
}

int Time::Year() const { return fields().year; }
int Time::Month() const { return fields().month; }
int Time::Day() const { return fields().day; }
int Time::Hour() const { return fields().hour; }
int Time::Minute() const { return fields().minute; }
int Time::Second() const { return fields().second; }

int Time::Weekday() const {
  const std::int64_t days = FloorDiv(sec_ + offset_, kSecondsPerDay);
  return static_cast<int>(chr::weekday{chr::sys_days{chr::days{days}}}.c_encoding());
}

Time Time::AddDate(int years, int months, int days) const {
  // Going through Date resolves the offset in zone_ again, so a day added across a daylight-saving
  // change keeps the wall-clock time. January 31 plus one month is February 31, which becomes
  // March 3 in a non-leap year.
  const Fields f = fields();
  return Date(f.year + years, f.month + months, f.day + days, f.hour, f.minute, f.second, nsec_,
              zone_);
}

Time Now() {
  const std::int64_t nanos =
      chr::duration_cast<chr::nanoseconds>(chr::system_clock::now().time_since_epoch()).count();
  return Time::FromUnix(0, nanos);
}

}  // namespace corvane
