// Reading RFC 3339 text, the form every stored time has.
#include <chrono>
#include <optional>
#include <string>

#include "core/quote.h"
#include "core/time.h"

namespace corvane {
namespace {

// Last day of the month from chrono's year_month_day_last, so leap years count: (2024, 2) gives
// 29, (2023, 2) gives 28; month is already checked to be 1 to 12.
int DaysInMonth(int year, int month) {
  namespace chr = std::chrono;
  const chr::year_month_day_last last{
      chr::year{year}, chr::month_day_last{chr::month{static_cast<unsigned>(month)}}};
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

// Reads text against the RFC 3339 layout element by element, naming the
// element that does not fit by its place in the layout 2006-01-02T15:04:05Z07:00
// ("cannot parse "x" as "01""), the form stored error texts carry.
class Rfc3339Parser {
 public:
  explicit Rfc3339Parser(std::string_view text) : text_(text) {}

  // Every step runs even after a failure, since each helper returns at once when failure_ is set;
  // the first element that did not fit is reported, and range checks run only once the whole
  // layout has matched.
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
    // The layout matched but text remains, such as a trailing blank.
    if (pos_ != text_.size()) return Fail("extra text: " + Quote(text_.substr(pos_)));
    if (month < 1 || month > 12) return Fail("month out of range");
    if (day < 1 || day > DaysInMonth(year, month)) return Fail("day out of range");
    if (hour > 23) return Fail("hour out of range");
    if (minute > 59) return Fail("minute out of range");
    if (second > 59) return Fail("second out of range");
    // With "Z" the fields already are UTC.
    if (!offset) return Time::Date(year, month, day, hour, minute, second, nanos, Zone::Utc());
    // With an offset the fields are local wall time: "10:00:00+02:00" is built as 10:00 UTC, moved
    // back 7200 seconds to 08:00 UTC, then shown in a fixed +02:00 zone.
    const Time wall = Time::Date(year, month, day, hour, minute, second, nanos, Zone::Utc());
    return wall.Add(std::chrono::seconds(-*offset)).In(Zone::Fixed(*offset));
  }

 private:
  Error Fail(const std::string& reason) const {
    return Error("parsing time " + Quote(text_) + ": " + reason);
  }

  // Only the first failure is kept, quoting everything from the failing position on:
  // "2024-1-05T..." fails as "1-05T..." against "01".
  void CannotParse(std::string_view element) {
    if (!failure_) {
      failure_ = "cannot parse " + Quote(text_.substr(pos_)) + " as " + Quote(element);
    }
  }

  bool IsDigit(std::size_t at) const {
    return at < text_.size() && text_[at] >= '0' && text_[at] <= '9';
  }

  // Advances only after all width digits are read, so a failure message starts at the element's
  // first character.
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
    // A separator with no digit after it is left unread, so the offset reader then reports it
    // against "Z07:00".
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
    // Pads to nanoseconds: ".5" gives 500000000, and ".1234567891" keeps 123456789.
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
      // A partly read offset is reported from its sign, replacing whichever inner element failed:
      // "+0a:00" fails as "+0a:00" against "Z07:00".
      pos_ = start;
      failure_.reset();
      CannotParse("Z07:00");
      return std::nullopt;
    }
    // This message is not in the quoted form; "+24:00" and "+05:60" are refused here.
    if (hours > 23 || minutes > 59) {
      failure_ = "time zone offset out of range";
      return std::nullopt;
    }
    // East is positive: "-05:30" gives -19800.
    return sign * (hours * 3600 + minutes * 60);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace

// A fresh parser per call, since position and failure are per-text state.
Result<Time> ParseRFC3339(std::string_view text) { return Rfc3339Parser(text).Parse(); }

}  // namespace corvane
