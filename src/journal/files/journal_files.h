#ifndef CORVANE_JOURNAL_FILES_JOURNAL_FILES_H_
#define CORVANE_JOURNAL_FILES_JOURNAL_FILES_H_

#include <string>

#include "core/json.h"
#include "core/result.h"
#include "journal/ledger/transaction_store.h"

// The plain JSON-lines files the journal keeps beside its database for
// people to read: the intake audit (one line per processed message) and the
// receipt projection lines appended to the day files after each commit
// (TransactionStore::AppendReceiptProjection).
namespace corvane::journal::files {

// Appends the intake, as the caller holds it now, with the caller's outcome
// to folder/DAY.jsonl, DAY being the receive time's day in that time's own
// zone. Keys: id, language, outcome, raw_text, received_at, sha256, source.
Status AppendRawIntakeAudit(const std::string& folder, const ledger::RawIntake& intake,
                            const json::Json& outcome);

// Whether a day-file line is a receipt projection line rather than an entry
// line: it has all of "receipt_id", "transaction_id" and "payload", whatever
// their values.
bool IsReceiptProjectionLine(const json::OrderedJson& object);

}  // namespace corvane::journal::files

#endif  // CORVANE_JOURNAL_FILES_JOURNAL_FILES_H_
