#include "journal/intake/date_resolver.h"

#include <re2/re2.h>

#include <array>
#include <optional>

#include "core/quote.h"
#include "core/strings.h"
#include "journal/files/json_lines.h"

namespace corvane::journal::intake {

namespace {

const RE2& IsoDatePattern() {
  static const RE2 kPattern(R"(\b(\d{4})-(\d{2})-(\d{2})\b)");
  return kPattern;
}

// The month names are in the genitive, as a day-and-month date uses them.
const RE2& RussianDatePattern() {
  static const RE2 kPattern(
      R"((?i)(\d{1,2})\s+(января|февраля|марта|апреля|мая|июня|июля|августа|сентября|октября|ноября|декабря)(?:\s+(\d{4}))?)");
  return kPattern;
}

constexpr std::array<std::string_view, 12> kRussianMonths = {
    "января", "февраля", "марта",    "апреля",  "мая",    "июня",
    "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

// The groups are runs of ASCII digits short enough for an int.
int Number(re2::StringPiece digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::string Text(re2::StringPiece piece) { return std::string(piece.data(), piece.size()); }

// Whether year-month-day is a day of the calendar; the zone plays no part.
bool IsCalendarDay(int year, int month, int day) {
  const Time t = Time::Date(year, month, day, 0, 0, 0, 0, Zone::Utc());
  return t.Year() == year && t.Month() == month && t.Day() == day;
}

// The first ISO date in text: a day, or the error for a matched text that is
// no day or lies after limit; nullopt when text has none.
std::optional<Result<std::string>> IsoDay(const std::string& lowered, const Time& reference,
                                          const Time& limit) {
  re2::StringPiece groups[4];
  if (!IsoDatePattern().Match(lowered, 0, lowered.size(), RE2::UNANCHORED, groups, 4)) {
    return std::nullopt;
  }
  const int year = Number(groups[1]), month = Number(groups[2]), day = Number(groups[3]);
  if (!IsCalendarDay(year, month, day)) {
    return Error("invalid or future event date " + Quote(Text(groups[0])));
  }
  const Time midnight = Time::Date(year, month, day, 0, 0, 0, 0, reference.zone());
  if (midnight > limit) return Error("invalid or future event date " + Quote(Text(groups[0])));
  return midnight.DayString();
}

// The first day-and-month date in text, as isoDay. Without a year it is the
// latest such day not after limit.
std::optional<Result<std::string>> RussianDay(const std::string& lowered, const Time& reference,
                                              const Time& limit) {
  re2::StringPiece groups[4];
  if (!RussianDatePattern().Match(lowered, 0, lowered.size(), RE2::UNANCHORED, groups, 4)) {
    return std::nullopt;
  }
  const std::string whole = Text(groups[0]);
  const int day = Number(groups[1]);
  // A name matched only through case folding (an archaic letter form) finds
  // no month here; month 0 then fails the calendar check.
  int month = 0;
  for (std::size_t i = 0; i < kRussianMonths.size(); ++i) {
    if (Text(groups[2]) == kRussianMonths[i]) month = static_cast<int>(i) + 1;
  }
  const bool has_year = groups[3].data() != nullptr;
  const int year = has_year ? Number(groups[3]) : reference.Year();
  if (!IsCalendarDay(year, month, day)) {
    return Error("invalid event date " + Quote(whole));
  }
  Time midnight = Time::Date(year, month, day, 0, 0, 0, 0, reference.zone());
  // "28 декабря" said on 3 January means the December just past. A 29
  // February whose year before has none is no day at all (calendar
  // arithmetic would silently make it 1 March).
  if (!has_year && midnight > limit) {
    if (!IsCalendarDay(year - 1, month, day)) return Error("invalid event date " + Quote(whole));
    midnight = midnight.AddDate(-1, 0, 0);
  }
  if (midnight > limit) return Error("future event date " + Quote(whole));
  return midnight.DayString();
}

}  // namespace

Result<ResolvedDate> ResolveDate(std::string_view expression, const Time& reference) {
  const std::string lowered = ToLowerUnicode(TrimSpace(expression));
  if (lowered.empty()) return Error("event date is missing");
  const Time limit = EndOfLocalDay(reference);

  if (auto day = IsoDay(lowered, reference, limit)) {
    if (!*day) return day->error();
    return ResolvedDate{std::move(**day), std::string(expression), true};
  }

  // The longer phrases first: "позавчера" contains "вчера", "day before
  // yesterday" contains "yesterday".
  if (ContainsAny(lowered, {"позавчера", "day before yesterday"})) {
    return RelativeDate(expression, reference, -2);
  }
  if (ContainsAny(lowered, {"вчера", "yesterday"})) {
    return RelativeDate(expression, reference, -1);
  }
  if (ContainsAny(lowered, {"сегодня", "сейчас", "ныне", "today", "now", "this morning",
                            "this afternoon", "this evening"})) {
    return RelativeDate(expression, reference, 0);
  }

  if (auto day = RussianDay(lowered, reference, limit)) {
    if (!*day) return day->error();
    return ResolvedDate{std::move(**day), std::string(expression), true};
  }
  return Error("unresolved event date " + Quote(expression));
}

bool IsCalendarDay(std::string_view day) {
  if (!files::IsDayString(day)) return false;
  const auto field = [&](std::size_t at, std::size_t size) {
    return Number(re2::StringPiece(day.data() + at, size));
  };
  return IsCalendarDay(field(0, 4), field(5, 2), field(8, 2));
}

ResolvedDate RelativeDate(std::string_view expression, const Time& reference, int offset_days) {
  return ResolvedDate{reference.AddDate(0, 0, offset_days).DayString(), std::string(expression),
                      false};
}

Time EndOfLocalDay(const Time& value) {
  return Time::Date(value.Year(), value.Month(), value.Day(), 23, 59, 59, 999'999'999,
                    value.zone());
}

bool ContainsAny(std::string_view value, std::initializer_list<std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    if (value.find(candidate) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace corvane::journal::intake
