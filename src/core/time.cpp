#include "core/time.h"

#include <time.h>

#include <limits>
#include <optional>
#include <span>

#include "core/quote.h"

namespace corvane {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr std::int64_t kZeroUnixSeconds = -62135596800;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Moves whole multiples of base from lo into hi so that
// 0 <= lo < base.
void Normalize(std::int64_t* hi, std::int64_t* lo, std::int64_t base) {
  const std::int64_t carry = FloorDiv(*lo, base);
  *hi += carry;
  *lo -= carry * base;
}

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const chr::year_month_day first{chr::year{static_cast<int>(year)},
                                  chr::month{static_cast<unsigned>(month)}, chr::day{1}};
  return chr::sys_days{first}.time_since_epoch().count() + (day - 1);
}

int DaysInMonth(int year, int month) {
  const chr::year_month_day_last last{
      chr::year{year}, chr::month_day_last{chr::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

void AppendNumber(std::int64_t value, int width, std::string* out) {
  if (value < 0) {
    out->push_back('-');
    value = -value;
  }
  const std::string digits = std::to_string(value);
  if (digits.size() < static_cast<std::size_t>(width)) {
    out->append(static_cast<std::size_t>(width) - digits.size(), '0');
  }
  *out += digits;
}

// "YYYY<sep>MM<sep>DD".
void AppendDate(int year, int month, int day, char separator, std::string* out) {
  AppendNumber(year, 4, out);
  out->push_back(separator);
  AppendNumber(month, 2, out);
  out->push_back(separator);
  AppendNumber(day, 2, out);
}

// "HH<sep>MM<sep>SS" on the 24-hour clock; an empty separator joins them.
void AppendClock(int hour, int minute, int second, std::string_view separator, std::string* out) {
  AppendNumber(hour, 2, out);
  *out += separator;
  AppendNumber(minute, 2, out);
  *out += separator;
  AppendNumber(second, 2, out);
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

Time::Time(std::int64_t sec, std::int32_t nsec, Zone zone)
    : sec_(sec), nsec_(nsec), offset_(zone.OffsetAt(sec)), zone_(std::move(zone)) {}

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec) {
  Normalize(&sec, &nsec, kNanosPerSecond);
  return Time(sec, static_cast<std::int32_t>(nsec), Zone::Local());
}

Time Time::FromSystemClock(chr::system_clock::time_point point) {
  const std::int64_t nanos = chr::duration_cast<chr::nanoseconds>(point.time_since_epoch()).count();
  return FromUnix(0, nanos);
}

Time Time::Date(int year, int month, int day, int hour, int minute, int second, int nanosecond,
                const Zone& zone) {
  std::int64_t y = year, mon = std::int64_t{month} - 1, d = day, h = hour, mi = minute, s = second,
               ns = nanosecond;
  Normalize(&y, &mon, 12);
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
  std::int64_t sec = sec_ + d.count() / kNanosPerSecond;
  std::int64_t nsec = nsec_ + d.count() % kNanosPerSecond;
  Normalize(&sec, &nsec, kNanosPerSecond);
  return Time(sec, static_cast<std::int32_t>(nsec), zone_);
}

chr::nanoseconds Time::Sub(const Time& other) const {
  using Limits = std::numeric_limits<std::int64_t>;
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
  const Fields f = fields();
  return Date(f.year + years, f.month + months, f.day + days, f.hour, f.minute, f.second, nsec_,
              zone_);
}

Time Time::StartOfDay() const {
  const Fields f = fields();
  return Date(f.year, f.month, f.day, 0, 0, 0, 0, zone_);
}

std::string Time::FormatLongDateTime() const {
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  return std::string(kWeekdays[Weekday()]) + ", " + FormatDayMonthYearTime();
}

std::string Time::FormatDayMonthYearTime() const {
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  const Fields f = fields();
  std::string out = std::to_string(f.day);
  out += ' ';
  out += kMonths[f.month - 1];
  out += ' ';
  AppendNumber(f.year, 4, &out);
  out += ", ";
  AppendClock(f.hour, f.minute, f.second, ":", &out);
  return out;
}

std::string Time::FormatDateTime() const {
  const Fields f = fields();
  std::string out = DayString();
  out.push_back(' ');
  AppendClock(f.hour, f.minute, f.second, ":", &out);
  return out;
}

std::string Time::FormatFileStamp() const {
  const Fields f = fields();
  std::string out = DayString();
  out.push_back('_');
  AppendClock(f.hour, f.minute, f.second, "", &out);
  return out;
}

std::string Time::DayString() const {
  const Fields f = fields();
  std::string out;
  AppendDate(f.year, f.month, f.day, '-', &out);
  return out;
}

std::string Time::Format(bool with_fraction) const {
  const Fields f = fields();
  std::string out;
  AppendDate(f.year, f.month, f.day, '-', &out);
  out.push_back('T');
  AppendClock(f.hour, f.minute, f.second, ":", &out);
  if (with_fraction && nsec_ != 0) {
    std::string fraction;
    AppendNumber(nsec_, 9, &fraction);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.push_back('.');
    out += fraction;
  }
  if (offset_ == 0) {
    out.push_back('Z');
    return out;
  }
  int minutes = offset_ / 60;  // RFC 3339 has no offset seconds: dropped
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  AppendNumber(minutes / 60, 2, &out);
  out.push_back(':');
  AppendNumber(minutes % 60, 2, &out);
  return out;
}

std::string Time::FormatRFC3339() const { return Format(false); }

std::string Time::FormatRFC3339Nano() const { return Format(true); }

namespace {

// Reads text against the RFC 3339 layout element by element, naming the
// element that does not fit by its place in the layout 2006-01-02T15:04:05Z07:00
// ("cannot parse "x" as "01""), the form stored error texts carry.
class Rfc3339Parser {
 public:
  explicit Rfc3339Parser(std::string_view text) : text_(text) {}

  Result<Time> Parse() {
    const int year = Number(4, "2006");
    Literal('-', "-");
    const int month = Number(2, "01");
    Literal('-', "-");
    const int day = Number(2, "02");
    Literal('T', "T");
    const int hour = Number(2, "15");
    Literal(':', ":");
    const int minute = Number(2, "04");
    Literal(':', ":");
    const int second = Number(2, "05");
    const int nanos = Fraction();
    const std::optional<int> offset = Offset();
    if (failure_) return Fail(*failure_);
    if (pos_ != text_.size()) return Fail("extra text: " + Quote(text_.substr(pos_)));
    if (month < 1 || month > 12) return Fail("month out of range");
    if (day < 1 || day > DaysInMonth(year, month)) return Fail("day out of range");
    if (hour > 23) return Fail("hour out of range");
    if (minute > 59) return Fail("minute out of range");
    if (second > 59) return Fail("second out of range");
    if (!offset) return Time::Date(year, month, day, hour, minute, second, nanos, Zone::Utc());
    const Time wall = Time::Date(year, month, day, hour, minute, second, nanos, Zone::Utc());
    return wall.Add(std::chrono::seconds(-*offset)).In(Zone::Fixed(*offset));
  }

 private:
  Error Fail(const std::string& reason) const {
    return Error("parsing time " + Quote(text_) + ": " + reason);
  }

  void CannotParse(std::string_view element) {
    if (!failure_) {
      failure_ = "cannot parse " + Quote(text_.substr(pos_)) + " as " + Quote(element);
    }
  }

  bool IsDigit(std::size_t at) const {
    return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
  }

  int Number(int width, std::string_view element) {
    if (failure_) return 0;
    int value = 0;
    for (int i = 0; i < width; ++i) {
      if (!IsDigit(pos_ + static_cast<std::size_t>(i))) {
        CannotParse(element);
        return 0;
      }
      value = value * 10 + (text_[pos_ + static_cast<std::size_t>(i)] - '0');
    }
    pos_ += static_cast<std::size_t>(width);
    return value;
  }

  void Literal(char c, std::string_view element) {
    if (failure_) return;
    if (pos_ >= text_.size() || text_[pos_] != c) {
      CannotParse(element);
      return;
    }
    ++pos_;
  }

  // An optional "." or "," and digits; digits past the ninth are dropped.
  int Fraction() {
    if (failure_ || pos_ >= text_.size() || (text_[pos_] != '.' && text_[pos_] != ',') ||
        !IsDigit(pos_ + 1)) {
      return 0;
    }
    ++pos_;
    int nanos = 0, digits = 0;
    for (; IsDigit(pos_); ++pos_) {
      if (digits < 9) {
        nanos = nanos * 10 + (text_[pos_] - '0');
        ++digits;
      }
    }
    for (; digits < 9; ++digits) nanos *= 10;
    return nanos;
  }

  // Seconds east of UTC; nullopt for "Z".
  std::optional<int> Offset() {
    if (failure_) return std::nullopt;
    if (pos_ < text_.size() && text_[pos_] == 'Z') {
      ++pos_;
      return std::nullopt;
    }
    if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) {
      CannotParse("Z07:00");
      return std::nullopt;
    }
    const std::size_t start = pos_;
    const int sign = text_[pos_] == '-' ? -1 : 1;
    ++pos_;
    const int hours = Number(2, "Z07:00");
    Literal(':', "Z07:00");
    const int minutes = Number(2, "Z07:00");
    if (failure_) {
      pos_ = start;
      failure_.reset();
      CannotParse("Z07:00");
      return std::nullopt;
    }
    if (hours > 23 || minutes > 59) {
      failure_ = "time zone offset out of range";
      return std::nullopt;
    }
    return sign * (hours * 3600 + minutes * 60);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

Result<Time> ParseRFC3339(std::string_view text) { return Rfc3339Parser(text).Parse(); }

namespace {

constexpr std::string_view kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The elements the three HTTP date forms are made of.
enum class DateElement : std::uint8_t {
  kLiteral,      // text; a blank matches any run of blanks
  kWeekday,      // "Mon"
  kLongWeekday,  // "Monday"
  kZeroDay,      // "02": two digits
  kSpaceDay,     // "_2": an optional blank, then one or two digits
  kMonth,        // "Jan"
  kYear2,        // "06": 1969 to 2068
  kYear4,        // "2006"
  kHour,         // "15": one or two digits
  kMinute,       // "04"
  kSecond,       // "05", and any fraction that follows
  kZone,         // "MST": an abbreviation, "UTC", or "GMT" with an hour offset
};

struct LayoutPart {
  DateElement element;
  std::string_view literal = {};
};

using E = DateElement;
constexpr LayoutPart kRfc1123[] = {
    {E::kWeekday}, {E::kLiteral, ", "},   {E::kZeroDay}, {E::kLiteral, " "},
    {E::kMonth},   {E::kLiteral, " "},    {E::kYear4},   {E::kLiteral, " "},
    {E::kHour},    {E::kLiteral, ":"},    {E::kMinute},  {E::kLiteral, ":"},
    {E::kSecond},  {E::kLiteral, " GMT"},
};
constexpr LayoutPart kRfc850[] = {
    {E::kLongWeekday}, {E::kLiteral, ", "}, {E::kZeroDay}, {E::kLiteral, "-"},
    {E::kMonth},       {E::kLiteral, "-"},  {E::kYear2},   {E::kLiteral, " "},
    {E::kHour},        {E::kLiteral, ":"},  {E::kMinute},  {E::kLiteral, ":"},
    {E::kSecond},      {E::kLiteral, " "},  {E::kZone},
};
constexpr LayoutPart kAsctime[] = {
    {E::kWeekday},  {E::kLiteral, " "}, {E::kMonth},  {E::kLiteral, " "},
    {E::kSpaceDay}, {E::kLiteral, " "}, {E::kHour},   {E::kLiteral, ":"},
    {E::kMinute},   {E::kLiteral, ":"}, {E::kSecond}, {E::kLiteral, " "},
    {E::kYear4},
};

bool IsAsciiDigit(std::string_view s, std::size_t at) {
  return at < s.size() && s[at] >= '0' && s[at] <= '9';
}

void SkipBlanks(std::string_view* s) {
  while (!s->empty() && s->front() == ' ') s->remove_prefix(1);
}

// Literal text, where a blank in the layout takes any run of
// blanks (at least one unless the value has ended).
bool SkipLiteral(std::string_view* value, std::string_view literal) {
  while (!literal.empty()) {
    if (literal.front() == ' ') {
      if (!value->empty() && value->front() != ' ') return false;
      SkipBlanks(&literal);
      SkipBlanks(value);
      continue;
    }
    if (value->empty() || value->front() != literal.front()) return false;
    literal.remove_prefix(1);
    value->remove_prefix(1);
  }
  return true;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x | 0x20);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y | 0x20);
    if (x != y) return false;
  }
  return true;
}

// The index of the first name that starts value, consumed; -1 when none.
template <std::size_t N>
int LookupName(std::string_view* value, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value->size() >= names[i].size() &&
        EqualFoldAscii(value->substr(0, names[i].size()), names[i])) {
      value->remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

// One or two digits, exactly two when fixed; -1 on failure.
int TakeNumber(std::string_view* value, bool fixed) {
  if (!IsAsciiDigit(*value, 0)) return -1;
  if (!IsAsciiDigit(*value, 1)) {
    if (fixed) return -1;
    const int n = (*value)[0] - '0';
    value->remove_prefix(1);
    return n;
  }
  const int n = ((*value)[0] - '0') * 10 + ((*value)[1] - '0');
  value->remove_prefix(2);
  return n;
}

// "+h" or "-hh" with an hour of at most 23: its length, 0 when absent.
std::size_t SignedOffsetLength(std::string_view value) {
  if (value.empty() || (value[0] != '+' && value[0] != '-')) return 0;
  std::size_t end = 1;
  int hours = 0;
  while (IsAsciiDigit(value, end)) {
    hours = hours * 10 + (value[end] - '0');
    if (hours > 23) return 0;
    ++end;
  }
  return end == 1 ? 0 : end;
}

// The length of the zone abbreviation starting value,
// 0 when there is none.
std::size_t ZoneLength(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.starts_with("ChST") || value.starts_with("MeST")) return 4;
  if (value.starts_with("GMT")) return 3 + SignedOffsetLength(value.substr(3));
  if (value[0] == '+' || value[0] == '-') return SignedOffsetLength(value);
  std::size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return value[3] == 'T' || value.starts_with("WITA") ? 4 : 0;
    case 5:
      return value[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

std::optional<Time> ParseLayout(std::string_view value, std::span<const LayoutPart> layout) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  std::string_view zone;  // empty: UTC
  for (const LayoutPart& part : layout) {
    switch (part.element) {
      case E::kLiteral:
        if (!SkipLiteral(&value, part.literal)) return std::nullopt;
        break;
      case E::kWeekday:
        if (LookupName(&value, kShortWeekdays) < 0) return std::nullopt;
        break;
      case E::kLongWeekday:
        if (LookupName(&value, kLongWeekdays) < 0) return std::nullopt;
        break;
      case E::kZeroDay:
      case E::kSpaceDay:
        if (part.element == E::kSpaceDay && value.starts_with(' ')) value.remove_prefix(1);
        day = TakeNumber(&value, part.element == E::kZeroDay);
        if (day < 0) return std::nullopt;
        break;
      case E::kMonth:
        month = LookupName(&value, kShortMonths) + 1;
        if (month == 0) return std::nullopt;
        break;
      case E::kYear2:
        year = TakeNumber(&value, true);
        if (year < 0) return std::nullopt;
        year += year >= 69 ? 1900 : 2000;
        break;
      case E::kYear4:
        for (std::size_t i = 0; i < 4; ++i) {
          if (!IsAsciiDigit(value, i)) return std::nullopt;
          year = year * 10 + (value[i] - '0');
        }
        value.remove_prefix(4);
        break;
      case E::kHour:
        hour = TakeNumber(&value, false);
        if (hour < 0 || hour > 23) return std::nullopt;
        break;
      case E::kMinute:
        minute = TakeNumber(&value, true);
        if (minute < 0 || minute > 59) return std::nullopt;
        break;
      case E::kSecond: {
        second = TakeNumber(&value, true);
        if (second < 0 || second > 59) return std::nullopt;
        // A fraction is accepted even though no layout asks for one.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsAsciiDigit(value, 1)) {
          std::size_t end = 1;
          int digits = 0;
          for (; IsAsciiDigit(value, end); ++end) {
            if (digits < 9) {
              nanos = nanos * 10 + (value[end] - '0');
              ++digits;
            }
          }
          for (; digits < 9; ++digits) nanos *= 10;
          value.remove_prefix(end);
        }
        break;
      }
      case E::kZone: {
        if (value.starts_with("UTC")) {
          value.remove_prefix(3);
          break;
        }
        const std::size_t length = ZoneLength(value);
        if (length == 0) return std::nullopt;
        zone = value.substr(0, length);
        value.remove_prefix(length);
        break;
      }
    }
  }
  if (!value.empty()) return std::nullopt;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (!zone.empty()) {
    // Only the machine zone's own abbreviation gives an offset; any other
    // name is ambiguous and leaves the reading as UTC.
    const Time local = Time::Date(year, month, day, hour, minute, second, nanos, Zone::Local());
    if (local.ZoneAbbreviation() == zone) return local;
  }
  return Time::Date(year, month, day, hour, minute, second, nanos, Zone::Utc());
}

}  // namespace

std::string FormatHTTPDate(const Time& t) {
  const Time utc = t.UTC();
  std::string out(kShortWeekdays[utc.Weekday()]);
  out += ", ";
  AppendNumber(utc.Day(), 2, &out);
  out.push_back(' ');
  out += kShortMonths[utc.Month() - 1];
  out.push_back(' ');
  AppendNumber(utc.Year(), 4, &out);
  out.push_back(' ');
  AppendClock(utc.Hour(), utc.Minute(), utc.Second(), ":", &out);
  out += " GMT";
  return out;
}

Result<Time> ParseHTTPDate(std::string_view text) {
  for (std::span<const LayoutPart> layout :
       {std::span<const LayoutPart>(kRfc1123), std::span<const LayoutPart>(kRfc850),
        std::span<const LayoutPart>(kAsctime)}) {
    if (std::optional<Time> t = ParseLayout(text, layout)) return *t;
  }
  return Error("parsing time " + Quote(text) + " as an HTTP date");
}

std::string LogPrefix(const Time& t) {
  const Time local = t.Local();
  std::string out;
  AppendDate(local.Year(), local.Month(), local.Day(), '/', &out);
  out.push_back(' ');
  AppendClock(local.Hour(), local.Minute(), local.Second(), ":", &out);
  out.push_back(' ');
  return out;
}

Time Now() { return Time::FromSystemClock(chr::system_clock::now()); }

}  // namespace corvane
