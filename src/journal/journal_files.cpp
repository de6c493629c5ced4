#include "journal/journal_files.h"

#include <utility>

#include "core/path.h"
#include "journal/json_lines.h"
#include "journal/stored_time.h"

namespace corvane::journal {
namespace {

// One journal entry as it stands in the store, whatever its lifecycle.
struct StoredEntry {
  std::string ID;
  std::string Category;
  std::string OccurredOn;
  std::string RecordedAt;
  std::string RawIntakeID;
  std::string Payload;
  std::string Lifecycle;
};

}  // namespace

Status AppendRawIntakeAudit(const std::string& folder, const RawIntake& intake,
                            const json::Json& outcome) {
  json::Json line = json::Json::object();
  line["id"] = intake.ID;
  line["language"] = intake.Language;
  line["outcome"] = outcome;
  line["raw_text"] = intake.RawText;
  line["received_at"] = intake.ReceivedAt.FormatRFC3339Nano();
  line["sha256"] = intake.SHA256;
  line["source"] = intake.Source;
  // The patient's own day: a message at 00:30 local time belongs to that
  // local date, not to the UTC one.
  return appendJSONLine(path::Join({folder, intake.ReceivedAt.DayString() + ".jsonl"}), line);
}

bool IsReceiptProjectionLine(const json::OrderedJson& object) {
  return object.is_object() && object.contains("receipt_id") && object.contains("transaction_id") &&
         object.contains("payload");
}

Status TransactionStore::AppendReceiptProjection(const Context& ctx, const std::string& folder,
                                                 const JournalReceipt& receipt) {
  CORVANE_RETURN_IF_ERROR(requireDB());
  for (const std::string& entry_id : receipt.EntryIDs) {
    StoredEntry entry;
    {
      // Released before the file write: the connection is not held while
      // waiting for the disk.
      sql::Lease lease = db_->Acquire(ctx);
      Result<sql::Statement> row = lease.QueryOne(
          "SELECT id, category, occurred_on, recorded_at, raw_intake_id, payload_json, "
          "lifecycle FROM journal_entries WHERE id = ?",
          entry_id);
      if (!row) return row.error();
      entry = StoredEntry{row->ColumnText(0), row->ColumnText(1), row->ColumnText(2),
                          row->ColumnText(3), row->ColumnText(4), row->ColumnText(5),
                          row->ColumnText(6)};
    }
    json::Json line = json::Json::object();
    line["entry_id"] = entry.ID;
    line["lifecycle"] = entry.Lifecycle;
    line["occurred_on"] = entry.OccurredOn;
    // The stored payload goes into the line as JSON, not as a quoted string.
    json::Set(line, "payload", json::RawJson{std::move(entry.Payload)});
    line["raw_intake_id"] = entry.RawIntakeID;
    line["receipt_id"] = receipt.ID;
    line["recorded_at"] = StoredTime(ParseStoredTime(entry.RecordedAt));
    line["transaction_id"] = receipt.TransactionID;
    // The category was checked when the entry was written.
    CORVANE_RETURN_IF_ERROR(
        appendJSONLine(path::Join({folder, entry.Category, entry.OccurredOn + ".jsonl"}), line));
  }
  return OkStatus();
}

}  // namespace corvane::journal
