#include "journal/ledger/stored_time.h"

namespace corvane::journal::ledger {

std::string StoredTime(const Time& t) { return t.UTC().FormatRFC3339Nano(); }

Time ParseStoredTime(std::string_view text) {
  Result<Time> parsed = ParseRFC3339(text);
  return parsed ? *parsed : Time::Zero();
}

}  // namespace corvane::journal::ledger
