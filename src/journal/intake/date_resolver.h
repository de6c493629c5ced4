#ifndef CORVANE_JOURNAL_INTAKE_DATE_RESOLVER_H_
#define CORVANE_JOURNAL_INTAKE_DATE_RESOLVER_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"

namespace corvane::journal::intake {

// The calendar day an extracted operation's date expression names.
struct ResolvedDate {
  std::string Date;        // YYYY-MM-DD
  std::string Expression;  // as it was given: not trimmed, not lowered
  bool Explicit = false;   // an ISO or day-and-month date, not a relative word
};

// Turns a date expression ("вчера", "today", "21 августа", "2026-08-21")
// into a calendar day in reference's zone, where reference is the moment the
// message arrived. A day after reference's own calendar day is refused.
// Fails with "event date is missing", "invalid or future event date %q",
// "invalid event date %q", "future event date %q" or
// "unresolved event date %q".
Result<ResolvedDate> ResolveDate(std::string_view expression, const Time& reference);

// Whether day is written YYYY-MM-DD and is a day of the calendar: the
// stored form of an event day, which also names its day file.
bool IsCalendarDay(std::string_view day);

// Steps of ResolveDate, exposed for its tests.

// The day offset_days calendar days from reference's, not explicit.
ResolvedDate RelativeDate(std::string_view expression, const Time& reference, int offset_days);

// 23:59:59.999999999 of value's calendar day in value's zone.
Time EndOfLocalDay(const Time& value);

// Whether any candidate occurs in value as a plain substring.
bool ContainsAny(std::string_view value, std::initializer_list<std::string_view> candidates);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_DATE_RESOLVER_H_
