#include "net/http_date.h"

#include <curl/curl.h>

#include "core/quote.h"

namespace corvane::net {
namespace {

void AppendTwoDigits(int value, std::string* out) {
  out->push_back(static_cast<char>('0' + value / 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string FormatHTTPDate(const Time& t) {
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const Time utc = t.UTC();
  std::string out = kWeekdays[utc.Weekday()];
  out += ", ";
  AppendTwoDigits(utc.Day(), &out);
  out += ' ';
  out += kMonths[utc.Month() - 1];
  out += ' ';
  const std::string year = std::to_string(utc.Year());
  if (year.size() < 4) out.append(4 - year.size(), '0');
  out += year;
  out += ' ';
  AppendTwoDigits(utc.Hour(), &out);
  out += ':';
  AppendTwoDigits(utc.Minute(), &out);
  out += ':';
  AppendTwoDigits(utc.Second(), &out);
  out += " GMT";
  return out;
}

Result<Time> ParseHTTPDate(std::string_view text) {
  const std::string copy(text);  // libcurl wants a terminated string
  // -1 is also 1969-12-31T23:59:59Z, a date no peer of ours sends.
  const time_t seconds = curl_getdate(copy.c_str(), nullptr);
  if (seconds == -1) return Error("parsing time " + Quote(text) + " as an HTTP date");
  return Time::FromUnix(seconds).UTC();
}

}  // namespace corvane::net
