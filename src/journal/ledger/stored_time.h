#ifndef CORVANE_JOURNAL_LEDGER_STORED_TIME_H_
#define CORVANE_JOURNAL_LEDGER_STORED_TIME_H_

#include <string>
#include <string_view>

#include "core/time.h"

namespace corvane::journal::ledger {

// The text form of every time-stamp column of the journal store: UTC, RFC
// 3339 with up to nine fraction digits, trailing zeros dropped, "Z".
std::string StoredTime(const Time& t);

// Reads a stored time stamp back; text that does not parse gives the zero
// time, so one damaged row cannot hide the rest.
Time ParseStoredTime(std::string_view text);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_STORED_TIME_H_
