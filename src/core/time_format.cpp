// The text forms of a time: stored (RFC 3339, days, file stamps), shown to
// the patient and the model, and the prefix of log lines.
#include <string>

#include "core/time.h"

namespace corvane {
namespace {

// The sign goes before the padding, and width counts digits only. -5 at width 4 gives "-0005", 999
// gives "0999", and 12345 keeps all five digits.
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
  // An empty separator gives "093015", as FormatFileStamp uses.
  AppendNumber(hour, 2, out);
  *out += separator;
  AppendNumber(minute, 2, out);
  *out += separator;
  AppendNumber(second, 2, out);
}

}  // namespace

std::string Time::FormatLongDateTime() const {
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  // Weekday is 0 (Sunday) to 6 and indexes kWeekdays directly.
  return std::string(kWeekdays[Weekday()]) + ", " + FormatDayMonthYearTime();
}

std::string Time::FormatDayMonthYearTime() const {
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  const Fields f = fields();
  // The day is not padded, so the fifth reads "5".
  std::string out = std::to_string(f.day);
  out += ' ';
  // Month is 1 to 12, hence the -1 to index kMonths.
  out += kMonths[f.month - 1];
  out += ' ';
  AppendNumber(f.year, 4, &out);
  out += ", ";
  AppendClock(f.hour, f.minute, f.second, ":", &out);
  return out;
}

std::string Time::FormatDateTime() const {
  const Fields f = fields();
  // DayString converts the instant on its own. Both conversions read the same sec_ and offset_, so
  // date and clock agree.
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
    // Nine digits with trailing zeros cut: 120000000 ns gives "12". nsec_ is nonzero here, so a
    // nonzero digit exists and find_last_not_of cannot return npos.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.push_back('.');
    out += fraction;
  }
  if (offset_ == 0) {
    out.push_back('Z');
    return out;
  }
  // Division truncates toward zero: 19800 seconds gives 330 minutes and "+05:30", and -12600 gives
  // "-03:30".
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

std::string LogPrefix(const Time& t) {
  // Always the local zone, whatever zone t carries.
  const Time local = t.Local();
  std::string out;
  // Each getter recomputes the fields, but all of them read the same instant, so they agree.
  AppendDate(local.Year(), local.Month(), local.Day(), '/', &out);
  out.push_back(' ');
  AppendClock(local.Hour(), local.Minute(), local.Second(), ":", &out);
  out.push_back(' ');
  return out;
}

}  // namespace corvane
