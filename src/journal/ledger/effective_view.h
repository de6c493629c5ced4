#ifndef CORVANE_JOURNAL_LEDGER_EFFECTIVE_VIEW_H_
#define CORVANE_JOURNAL_LEDGER_EFFECTIVE_VIEW_H_

#include <optional>
#include <string_view>

#include "core/result.h"
#include "journal/ledger/ledger_records.h"
#include "sql/lease.h"
#include "sql/statement.h"

// The reading side of the transaction store shared by its operations: how an
// entry in force is read from a row and how a receipt is read back.
namespace corvane::journal::ledger {

// The select list scanEffectiveEntry reads, in its order.
inline constexpr std::string_view kEffectiveEntryColumns =
    "SELECT id, category, occurred_on, recorded_at, raw_intake_id, payload_json";

// Reads the six columns of kEffectiveEntryColumns from the current row.
Result<EffectiveEntry> ScanEffectiveEntry(const sql::Statement& row);

// The receipt of a transaction as stored, entry ids in id order, or nothing
// when the transaction has none. Runs inside the caller's transaction.
Result<std::optional<JournalReceipt>> loadReceipt(sql::Lease& tx, std::string_view transaction_id);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_EFFECTIVE_VIEW_H_
