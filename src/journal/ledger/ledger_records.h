#ifndef CORVANE_JOURNAL_LEDGER_LEDGER_RECORDS_H_
#define CORVANE_JOURNAL_LEDGER_LEDGER_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "journal/intake/operations.h"

// What the transaction store hands out: commit receipts, the entries in
// force, per-operation projection records and drafts.
namespace corvane::journal::ledger {

// Proof of one committed transaction.
struct JournalReceipt {
  std::string ID;
  std::string TransactionID;
  Time CommittedAt;  // UTC
  int64_t OperationCount = 0;
  // One per operation: the entry it created, or the target of a cancel. A
  // fresh commit lists them in operation order, a receipt read back in id
  // order.
  std::vector<std::string> EntryIDs;
  // The calendar days touched, ascending.
  std::vector<std::string> EffectiveDates;

  // Keys "id", "transaction_id", "committed_at", "operation_count",
  // "entry_ids", "effective_dates".
  json::OrderedJson ToJson() const;
};

// A journal entry in force: active and superseded by nothing.
struct EffectiveEntry {
  std::string ID;
  std::string Category;
  std::string OccurredOn;  // YYYY-MM-DD
  Time RecordedAt;
  std::string RawIntakeID;
  json::RawJson Payload;

  // Keys "id", "category", "occurred_on", "recorded_at", "raw_intake_id",
  // "payload" (embedded as stored).
  json::OrderedJson ToJson() const;
};

// An entry in force with the transaction that made it: one line of the
// journal's listing by day.
struct DayEntry {
  EffectiveEntry Entry;
  std::string TransactionID;

  // Keys "id", "category", "day", "time" (the recording moment, null when
  // the stored one cannot be read), "payload" (embedded as stored),
  // "transaction_id".
  json::OrderedJson ToJson() const;
};

// One operation of a committed transaction, as the FHIR projector reads it.
struct ProjectionRecord {
  std::string OperationID;
  int64_t Sequence = 0;
  std::string Category;
  intake::OperationType Action;
  std::string OccurredOn;
  // The destination day of a move, else OccurredOn.
  std::string EffectiveDate;
  std::string TargetEntryID;  // empty for an add
  // The entry the operation created; for a cancel, its target.
  std::string EntryID;
  json::RawJson Payload;
  std::string RawText;
  std::string SourceLanguage;
};

// The undecided extraction of a pending transaction.
struct DraftRecord {
  std::string TransactionID;
  intake::OperationExtraction Extraction;
  Time CreatedAt;
  Time UpdatedAt;

  // Keys "transaction_id", "extraction", "created_at", "updated_at".
  json::OrderedJson ToJson() const;
};

// Reads a draft's stored extraction_json back; a decoding failure is
// returned as the decoder reports it.
Result<intake::OperationExtraction> DecodeStoredExtraction(std::string_view text);

}  // namespace corvane::journal::ledger

#endif  // CORVANE_JOURNAL_LEDGER_LEDGER_RECORDS_H_
