#include "journal/ledger/effective_view.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "journal/files/json_lines.h"
#include "journal/intake/categories.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

// Every stored category, for a range over all of them: naming the category
// lets the lookup use the (category, occurred_on, ...) index.
std::string AllCategoriesJson() {
  json::Json list = json::Json::array();
  for (std::string_view category : intake::Categories) list.push_back(category);
  return json::Encode(list);
}

Status CheckDayRange(std::string_view from, std::string_view through) {
  if (!files::IsDayString(from) || !files::IsDayString(through) || from > through) {
    return Error("invalid effective journal date range");
  }
  return OkStatus();
}

// By day, and within a day by the moment recorded, not by its text: stored
// times drop trailing zeros of the fraction, and older rows may carry
// another offset.
bool RecordedEarlier(const EffectiveEntry& a, const EffectiveEntry& b) {
  if (a.OccurredOn != b.OccurredOn) return a.OccurredOn < b.OccurredOn;
  return a.RecordedAt < b.RecordedAt;
}

}  // namespace

Result<EffectiveEntry> ScanEffectiveEntry(const sql::Statement& row) {
  EffectiveEntry entry;
  entry.ID = row.ColumnText(0);
  entry.Category = row.ColumnText(1);
  entry.OccurredOn = row.ColumnText(2);
  entry.RecordedAt = ParseStoredTime(row.ColumnText(3));
  entry.RawIntakeID = row.ColumnText(4);
  entry.Payload.text = row.ColumnText(5);
  return entry;
}

Result<std::optional<JournalReceipt>> loadReceipt(sql::Lease& tx, std::string_view transaction_id) {
  Result<sql::Statement> row = tx.QueryOne(
      "SELECT id, committed_at, operation_count, effective_dates_json FROM journal_receipts "
      "WHERE transaction_id = ?",
      transaction_id);
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<JournalReceipt>();
    return row.error();
  }
  JournalReceipt receipt;
  receipt.ID = row->ColumnText(0);
  receipt.TransactionID = std::string(transaction_id);
  receipt.CommittedAt = ParseStoredTime(row->ColumnText(1));
  receipt.OperationCount = row->ColumnInt64(2);
  // A damaged date list still leaves the receipt usable.
  if (Result<json::OrderedJson> dates = json::ParseDocument(row->ColumnText(3));
      dates && dates->is_array()) {
    for (const json::OrderedJson& day : *dates) {
      if (day.is_string()) receipt.EffectiveDates.push_back(day.get<std::string>());
    }
  }

  Result<sql::Statement> entries = tx.Prepare(
      "SELECT entry_id FROM journal_receipt_entries WHERE receipt_id = ? ORDER BY entry_id");
  if (!entries) return entries.error();
  entries->Bind(1, receipt.ID);
  CORVANE_RETURN_IF_ERROR(entries->ForEachRow(
      [&](sql::Statement& row) { receipt.EntryIDs.push_back(row.ColumnText(0)); }));
  return std::optional<JournalReceipt>(std::move(receipt));
}

Result<int64_t> TransactionStore::EntriesVersion(const Context& ctx) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row =
      lease.QueryOne("SELECT coalesce(max(rowid), 0) FROM journal_operations");
  if (!row) return row.error();
  return row->ColumnInt64(0);
}

Result<std::vector<EffectiveEntry>> TransactionStore::EffectiveRange(
    const Context& ctx, const std::vector<std::string>& categories, std::string_view from,
    std::string_view through) {
  CORVANE_RETURN_IF_ERROR(CheckDayRange(from, through));
  for (const std::string& category : categories) {
    CORVANE_RETURN_IF_ERROR(intake::ValidateStorageCategory(category));
  }
  // The filter keeps entries whose category equals a given name exactly.
  const std::string wanted =
      categories.empty() ? AllCategoriesJson() : json::Encode(json::Json(categories));

  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> rows =
      lease.Prepare(std::string(kEffectiveEntryColumns) +
                    " FROM journal_entries "
                    "WHERE category IN (SELECT value FROM json_each(?)) AND occurred_on >= ? "
                    "AND occurred_on <= ? AND lifecycle = 'active' AND superseded_by IS NULL "
                    "ORDER BY occurred_on, recorded_at");
  if (!rows) return rows.error();
  rows->BindAll(wanted, from, through);
  std::vector<EffectiveEntry> entries;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) -> Status {
    Result<EffectiveEntry> entry = ScanEffectiveEntry(row);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
    return OkStatus();
  }));
  std::stable_sort(entries.begin(), entries.end(), RecordedEarlier);
  return entries;
}

Result<std::vector<DayEntry>> TransactionStore::EffectiveDays(const Context& ctx,
                                                              std::string_view from,
                                                              std::string_view through) {
  CORVANE_RETURN_IF_ERROR(CheckDayRange(from, through));
  sql::Lease lease = db_->Acquire(ctx);
  // The entry's own operation names its transaction (a primary-key lookup
  // per row); the day range runs on the (category, occurred_on, ...) index.
  // Entries of one commit share their recorded moment: they keep the order
  // of the message's operations.
  Result<sql::Statement> rows = lease.Prepare(
      "SELECT e.id, e.category, e.occurred_on, e.recorded_at, e.raw_intake_id, e.payload_json, "
      "o.transaction_id FROM journal_entries e JOIN journal_operations o ON o.id = e.operation_id "
      "WHERE e.category IN (SELECT value FROM json_each(?)) AND e.occurred_on >= ? "
      "AND e.occurred_on <= ? AND e.lifecycle = 'active' AND e.superseded_by IS NULL "
      "ORDER BY e.occurred_on, e.recorded_at, o.sequence");
  if (!rows) return rows.error();
  rows->BindAll(AllCategoriesJson(), from, through);
  std::vector<DayEntry> entries;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) -> Status {
    Result<EffectiveEntry> entry = ScanEffectiveEntry(row);
    if (!entry) return entry.error();
    entries.push_back(DayEntry{std::move(*entry), row.ColumnText(6)});
    return OkStatus();
  }));
  std::stable_sort(entries.begin(), entries.end(), [](const DayEntry& a, const DayEntry& b) {
    return RecordedEarlier(a.Entry, b.Entry);
  });
  return entries;
}

Result<std::vector<ProjectionRecord>> TransactionStore::TransactionProjection(
    const Context& ctx, std::string_view transaction_id) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> rows = lease.Prepare(
      "SELECT o.id, o.sequence, o.category, o.action, o.occurred_on, o.destination_date, "
      "o.target_entry_id, e.id, o.payload_json, r.raw_text, r.language "
      "FROM journal_operations o "
      "JOIN journal_transactions t ON t.id = o.transaction_id "
      "JOIN raw_intakes r ON r.id = t.raw_intake_id "
      "LEFT JOIN journal_entries e ON e.operation_id = o.id "
      "WHERE o.transaction_id = ? AND t.state = 'committed' ORDER BY o.sequence");
  if (!rows) return rows.error();
  rows->Bind(1, transaction_id);
  std::vector<ProjectionRecord> records;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) {
    ProjectionRecord record;
    record.OperationID = row.ColumnText(0);
    record.Sequence = row.ColumnInt64(1);
    record.Category = row.ColumnText(2);
    record.Action = row.ColumnText(3);
    record.OccurredOn = row.ColumnText(4);
    const std::string destination = row.ColumnText(5);
    record.EffectiveDate = destination.empty() ? record.OccurredOn : destination;
    record.TargetEntryID = row.ColumnText(6);
    // A cancel creates no entry; its record names the entry it withdrew.
    record.EntryID = row.IsNull(7) ? record.TargetEntryID : row.ColumnText(7);
    record.Payload.text = row.ColumnText(8);
    record.RawText = row.ColumnText(9);
    record.SourceLanguage = row.ColumnText(10);
    records.push_back(std::move(record));
  }));
  return records;
}

}  // namespace corvane::journal::ledger
