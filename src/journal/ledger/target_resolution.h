#ifndef CORVANE_JOURNAL_LEDGER_TARGET_RESOLUTION_H_
#define CORVANE_JOURNAL_LEDGER_TARGET_RESOLUTION_H_

#include <optional>
#include <string_view>

#include "core/result.h"
#include "journal/intake/operations.h"
#include "journal/ledger/ledger_records.h"
#include "sql/lease.h"

// Which entry in force an operation other than add aims at. The model names
// its target by meal type and item, never by id, so the target is found among
// the operation's category and day by those words and must be unique.
namespace corvane::journal::ledger {

// Whether an entry's payload fits the reference: its meal type (letter case
// ignored) and, when an item is named, an item of that name (trimmed, letter
// case ignored). No reference matches every entry.
bool targetMatches(std::string_view payload,
                   const std::optional<intake::TargetReference>& reference);

// As targetMatches, but the meal type alone decides: a correction of "the
// coffee at breakfast" still finds the day's one breakfast without coffee.
bool targetMealMatches(std::string_view payload,
                       const std::optional<intake::TargetReference>& reference);

// The one effective entry of the operation's category on its resolved day
// that the reference names, seen from inside tx (so earlier operations of the
// same commit count), or "expected one active target, found %d".
Result<EffectiveEntry> resolveTargetTx(sql::Lease& tx, const intake::ExtractedOperation& operation);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_TARGET_RESOLUTION_H_
