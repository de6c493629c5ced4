#include "journal/files/journal_files.h"

#include <fcntl.h>

#include <utility>

#include "core/path.h"
#include "journal/files/json_lines.h"
#include "journal/ledger/stored_time.h"

namespace corvane::journal::files {
namespace {

// One journal entry as it stands in the store, whatever its lifecycle.
struct StoredEntry {
  std::string ID;
  std::string Category;
  std::string OccurredOn;
  std::string RecordedAt;
  std::string RawIntakeID;
  std::string Payload;
  std::string lifecycle;
};

// Whether the day file holds the projection line of this receipt's entry.
// A missing file holds none; lines that are not JSON are passed over.
Result<bool> HasReceiptLine(const std::string& day_file, std::string_view receipt_id,
                            std::string_view entry_id) {
  Result<File> file = File::Open(day_file, O_RDONLY);
  if (!file) {
    if (file.error().Is(ErrorKind::kNotFound)) return false;
    return file.error();
  }
  LineReader reader(*file);
  std::string text;
  for (;;) {
    Result<LineReader::Found> found = reader.Next(&text);
    if (!found) return found.error();
    if (*found == LineReader::Found::kEnd) return false;
    if (*found != LineReader::Found::kLine) continue;
    // Only a line that names the receipt, as it is or through an escape, can
    // be its line: the others are passed over without parsing them.
    if (text.find(receipt_id) == std::string::npos && text.find("\\u") == std::string::npos) {
      continue;
    }
    Result<json::OrderedJson> line = json::ParseDocument(text);
    if (!line || !IsReceiptProjectionLine(*line)) continue;
    const json::OrderedJson& receipt = (*line)["receipt_id"];
    const json::OrderedJson& entry = (*line)["entry_id"];
    if (receipt.is_string() && entry.is_string() && receipt.get<std::string>() == receipt_id &&
        entry.get<std::string>() == entry_id) {
      return true;
    }
  }
}

}  // namespace

Status AppendRawIntakeAudit(const std::string& folder, const ledger::RawIntake& intake,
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
  return AppendJsonLine(path::Join({folder, intake.ReceivedAt.DayString() + ".jsonl"}), line);
}

bool IsReceiptProjectionLine(const json::OrderedJson& object) {
  return object.is_object() && object.contains("receipt_id") && object.contains("transaction_id") &&
         object.contains("payload");
}

}  // namespace corvane::journal::files

// The ledger writes its receipts into the day files through the helpers above.
namespace corvane::journal::ledger {

Status TransactionStore::AppendReceiptProjection(const Context& ctx, const std::string& folder,
                                                 const JournalReceipt& receipt) {
  return AppendReceiptLines(ctx, folder, receipt, /*skip_written=*/false);
}

Status TransactionStore::AppendMissingReceiptLines(const Context& ctx, const std::string& folder,
                                                   const JournalReceipt& receipt) {
  return AppendReceiptLines(ctx, folder, receipt, /*skip_written=*/true);
}

Status TransactionStore::AppendReceiptLines(const Context& ctx, const std::string& folder,
                                            const JournalReceipt& receipt, bool skip_written) {
  for (const std::string& entry_id : receipt.EntryIDs) {
    files::StoredEntry entry;
    {
      // Released before the file write: the connection is not held while
      // waiting for the disk.
      sql::Lease lease = db_->Acquire(ctx);
      Result<sql::Statement> row = lease.QueryOne(
          "SELECT id, category, occurred_on, recorded_at, raw_intake_id, payload_json, "
          "lifecycle FROM journal_entries WHERE id = ?",
          entry_id);
      if (!row) return row.error();
      entry = files::StoredEntry{row->ColumnText(0), row->ColumnText(1), row->ColumnText(2),
                                 row->ColumnText(3), row->ColumnText(4), row->ColumnText(5),
                                 row->ColumnText(6)};
    }
    // The category was checked when the entry was written.
    const std::string day_file = path::Join({folder, entry.Category, entry.OccurredOn + ".jsonl"});
    if (skip_written) {
      Result<bool> written = files::HasReceiptLine(day_file, receipt.ID, entry.ID);
      if (!written) return written.error();
      if (*written) continue;
    }
    json::Json line = json::Json::object();
    line["entry_id"] = entry.ID;
    line["lifecycle"] = entry.lifecycle;
    line["occurred_on"] = entry.OccurredOn;
    // The stored payload goes into the line as JSON, not as a quoted string.
    json::Set(line, "payload", json::RawJson{std::move(entry.Payload)});
    line["raw_intake_id"] = entry.RawIntakeID;
    line["receipt_id"] = receipt.ID;
    line["recorded_at"] = StoredTime(ParseStoredTime(entry.RecordedAt));
    line["transaction_id"] = receipt.TransactionID;
    CORVANE_RETURN_IF_ERROR(files::AppendJsonLine(day_file, line));
  }
  return OkStatus();
}

}  // namespace corvane::journal::ledger
