#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "journal/ledger/draft_encoding.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_events.h"
#include "journal/ledger/transaction_store.h"

// Reading, revising, cancelling and failing the draft of an undecided
// transaction. Each write is one database transaction that moves the
// transaction along its state machine and logs the move.
namespace corvane::journal::ledger {
namespace {

constexpr std::string_view kDraftColumns =
    "d.transaction_id, d.extraction_json, d.created_at, d.updated_at";

// The draft row at the statement's current row, columns as kDraftColumns.
Result<DraftRecord> ScanDraft(const sql::Statement& row) {
  Result<intake::OperationExtraction> extraction = DecodeStoredExtraction(row.ColumnText(1));
  if (!extraction) return extraction.error();
  DraftRecord draft;
  draft.TransactionID = row.ColumnText(0);
  draft.Extraction = std::move(*extraction);
  draft.CreatedAt = ParseStoredTime(row.ColumnText(2));
  draft.UpdatedAt = ParseStoredTime(row.ColumnText(3));
  return draft;
}

Status IgnoreCount(const Result<int64_t>& changed) {
  if (!changed) return changed.error();
  return OkStatus();
}

}  // namespace

Result<std::vector<DraftRecord>> TransactionStore::PendingDraftRecords(const Context& ctx) {
  sql::Lease lease = db_->Acquire(ctx);
  // Ties on the creation time keep insertion order.
  Result<sql::Statement> stmt =
      lease.Prepare("SELECT " + std::string(kDraftColumns) +
                    " FROM journal_drafts d JOIN journal_transactions t ON t.id = d.transaction_id "
                    "WHERE t.state IN ('pending', 'needs_clarification') "
                    "ORDER BY d.created_at, d.rowid");
  if (!stmt) return stmt.error();
  std::vector<DraftRecord> drafts;
  CORVANE_RETURN_IF_ERROR(stmt->ForEachRow([&](sql::Statement& row) -> Status {
    // One draft that no longer decodes spoils the list: callers act on all
    // of them, so a partial list would silently drop one.
    Result<DraftRecord> draft = ScanDraft(row);
    if (!draft) return draft.error();
    drafts.push_back(std::move(*draft));
    return OkStatus();
  }));
  return drafts;
}

Result<DraftRecord> TransactionStore::Draft(const Context& ctx, std::string_view transaction_id) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT " + std::string(kDraftColumns) + " FROM journal_drafts d WHERE d.transaction_id = ?",
      transaction_id);
  if (!row) return row.error();
  return ScanDraft(*row);
}

Status TransactionStore::ReplaceDraft(const Context& ctx, std::string_view transaction_id,
                                      const intake::OperationExtraction& extraction,
                                      const Time& now) {
  const std::string extraction_json = json::Encode(extraction.ToJson());
  const std::string ambiguities_json = AmbiguitiesJson(extraction);
  const std::string at = StoredTime(now);
  const bool ambiguous = extraction.Ambiguities && !extraction.Ambiguities->empty();

  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<int64_t> changed = tx->Execute(
      "UPDATE journal_drafts SET extraction_json = ?, summary = ?, ambiguities_json = ?, "
      "updated_at = ? WHERE transaction_id = ?",
      extraction_json, extraction.Summary, ambiguities_json, at, transaction_id);
  if (!changed) return changed.error();
  if (*changed != 1) return Error("journal draft not found");
  // A draft row exists only while the transaction is undecided, so this
  // changes the one row; the guard keeps final states final regardless.
  CORVANE_RETURN_IF_ERROR(IgnoreCount(
      tx->Execute("UPDATE journal_transactions SET state = ?, updated_at = ? "
                  "WHERE id = ? AND state IN ('pending', 'needs_clarification')",
                  ambiguous ? kStateNeedsClarification : kStatePending, at, transaction_id)));
  CORVANE_RETURN_IF_ERROR(
      AppendTransactionEvent(*tx, transaction_id, kEventDraftRevised, now, "{}"));
  return tx->Commit();
}

Status TransactionStore::CancelDraft(const Context& ctx, std::string_view transaction_id,
                                     const Time& now) {
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<int64_t> changed = tx->Execute(
      "UPDATE journal_transactions SET state = ?, updated_at = ? "
      "WHERE id = ? AND state IN ('pending', 'needs_clarification')",
      kStateCancelled, StoredTime(now), transaction_id);
  if (!changed) return changed.error();
  if (*changed != 1) return Error("journal draft is not cancellable");
  CORVANE_RETURN_IF_ERROR(IgnoreCount(
      tx->Execute("DELETE FROM journal_drafts WHERE transaction_id = ?", transaction_id)));
  CORVANE_RETURN_IF_ERROR(AppendTransactionEvent(*tx, transaction_id, kEventCancelled, now, "{}"));
  return tx->Commit();
}

Status TransactionStore::FailDraft(const Context& ctx, std::string_view transaction_id,
                                   const Error& cause, const Time& now) {
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  CORVANE_RETURN_IF_ERROR(FailDraftTx(*tx, transaction_id, cause, now));
  return tx->Commit();
}

Status TransactionStore::FailDraftTx(sql::Transaction& tx, std::string_view transaction_id,
                                     const Error& cause, const Time& now) {
  json::Json detail = json::Json::object();
  detail["error"] = cause.message();
  // A transaction already decided keeps its state; the failure is still
  // worth a line in its log.
  CORVANE_RETURN_IF_ERROR(
      IgnoreCount(tx.Execute("UPDATE journal_transactions SET state = ?, updated_at = ? "
                             "WHERE id = ? AND state IN ('pending', 'needs_clarification')",
                             kStateFailed, StoredTime(now), transaction_id)));
  CORVANE_RETURN_IF_ERROR(
      AppendTransactionEvent(tx, transaction_id, kEventFailed, now, json::Encode(detail)));
  return IgnoreCount(
      tx.Execute("DELETE FROM journal_drafts WHERE transaction_id = ?", transaction_id));
}

}  // namespace corvane::journal::ledger
