#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/random.h"
#include "journal/files/json_lines.h"
#include "journal/intake/date_resolver.h"
#include "journal/intake/validate.h"
#include "journal/ledger/correction_merge.h"
#include "journal/ledger/effective_view.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/target_resolution.h"
#include "journal/ledger/transaction_events.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

std::string OperationLabel(std::size_t index) { return "operation " + std::to_string(index); }

// A payload that says nothing: empty text, or the null a draft stores for it.
bool IsEmptyPayload(const json::RawJson& payload) {
  return payload.text.empty() || payload.text == "null";
}

Status ChangedRows(const Result<int64_t>& changed) {
  if (!changed) return changed.error();
  return OkStatus();
}

// The row of a new active entry; returns its id.
Result<std::string> insertActiveEntry(sql::Lease& tx, std::string_view operation_id,
                                      std::string_view category, std::string_view day,
                                      const std::string& recorded_at,
                                      std::string_view raw_intake_id, std::string_view payload) {
  Result<std::string> id = NewUUID();
  if (!id) return id.error();
  CORVANE_RETURN_IF_ERROR(ChangedRows(
      tx.Execute("INSERT INTO journal_entries (id, operation_id, category, occurred_on, "
                 "recorded_at, raw_intake_id, payload_json, lifecycle, superseded_by) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, 'active', NULL)",
                 *id, operation_id, category, day, recorded_at, raw_intake_id, payload)));
  return id;
}

// Retires the target only while it is still in force: an entry leaves the
// active lifecycle once and never comes back.
Result<int64_t> RetireEntry(sql::Lease& tx, std::string_view id, std::string_view lifecycle,
                            const std::optional<std::string>& successor) {
  return tx.Execute(
      "UPDATE journal_entries SET lifecycle = ?, superseded_by = ? "
      "WHERE id = ? AND lifecycle = 'active' AND superseded_by IS NULL",
      lifecycle, successor, id);
}

struct PendingTransaction {
  std::string state;
  std::string raw_intake_id;
  std::string extraction_json;
};

Result<PendingTransaction> LoadPending(sql::Lease& tx, std::string_view transaction_id) {
  Result<sql::Statement> row = tx.QueryOne(
      "SELECT t.state, t.raw_intake_id, d.extraction_json FROM journal_transactions t "
      "JOIN journal_drafts d ON d.transaction_id = t.id WHERE t.id = ?",
      transaction_id);
  if (!row) return row.error().Wrap("load pending journal transaction");
  return PendingTransaction{row->ColumnText(0), row->ColumnText(1), row->ColumnText(2)};
}

}  // namespace

Result<JournalReceipt> TransactionStore::CommitDraft(const Context& ctx,
                                                     std::string_view transaction_id,
                                                     const Time& now) {
  // Rolled back on every early return.
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<JournalReceipt> receipt = CommitDraftTx(*tx, transaction_id, now, false);
  if (!receipt) return receipt.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return receipt;
}

Result<JournalReceipt> TransactionStore::CommitUndecidedDraft(const Context& ctx,
                                                              std::string_view transaction_id,
                                                              const Time& now) {
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  // Read inside the same write transaction as the commit, so of two
  // confirmations of one draft the second sees the first one's decision.
  Result<sql::Statement> row =
      tx->QueryOne("SELECT state FROM journal_transactions WHERE id = ?", transaction_id);
  if (!row) return row.error().Wrap("load pending journal transaction");
  const std::string state = row->ColumnText(0);
  if (state != kStatePending && state != kStateNeedsClarification) {
    return Error(std::string(kAlreadyDecided) + state);
  }
  Result<JournalReceipt> receipt = CommitDraftTx(*tx, transaction_id, now, false);
  if (!receipt) return receipt.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());
  return receipt;
}

Result<JournalReceipt> TransactionStore::SaveAndCommitDraft(
    const Context& ctx, std::string_view transaction_id, std::string_view raw_intake_id,
    const intake::OperationExtraction& extraction, const Time& now, bool project_fhir) {
  Result<JournalReceipt> receipt = [&]() -> Result<JournalReceipt> {
    Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
    if (!tx) return tx.error();
    CORVANE_RETURN_IF_ERROR(SaveDraftTx(*tx, transaction_id, raw_intake_id, extraction, now));
    Result<JournalReceipt> committed = CommitDraftTx(*tx, transaction_id, now, project_fhir);
    if (!committed) return committed.error();
    CORVANE_RETURN_IF_ERROR(tx->Commit());
    return committed;
  }();
  if (receipt) return receipt;

  // The failed attempt stays on record where the disk allows it.
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (tx && SaveDraftTx(*tx, transaction_id, raw_intake_id, extraction, now) &&
      FailDraftTx(*tx, transaction_id, receipt.error(), now)) {
    (void)tx->Commit();
  }
  return receipt.error();
}

Result<JournalReceipt> TransactionStore::CommitDraftTx(sql::Transaction& transaction,
                                                       std::string_view transaction_id,
                                                       const Time& now, bool project_fhir) {
  const std::string at = StoredTime(now);
  sql::Transaction* tx = &transaction;

  Result<std::optional<JournalReceipt>> existing = loadReceipt(*tx, transaction_id);
  if (!existing) return existing.error();
  if (*existing) return std::move(**existing);

  Result<PendingTransaction> pending = LoadPending(*tx, transaction_id);
  if (!pending) return pending.error();
  if (pending->state != kStatePending && pending->state != kStateNeedsClarification) {
    return Error("journal transaction " + std::string(transaction_id) + " is not committable");
  }
  Result<intake::OperationExtraction> extraction = DecodeStoredExtraction(pending->extraction_json);
  if (!extraction) return extraction.error();
  if (!extraction->Relevant || extraction->Operations.empty()) {
    return Error("journal transaction requires clarification");
  }

  std::vector<std::string> entry_ids;
  std::set<std::string> days;
  for (std::size_t i = 0; i < extraction->Operations.size(); ++i) {
    intake::ExtractedOperation& op = extraction->Operations[i];
    if (!op.ResolvedDate || !intake::IsCalendarDay(*op.ResolvedDate)) {
      return Error(OperationLabel(i) + " has no resolved event date");
    }
    const std::string& day = *op.ResolvedDate;
    Result<std::string> operation_id = NewUUID();
    if (!operation_id) return operation_id.error();

    EffectiveEntry target;
    if (op.Action != intake::kOperationAdd) {
      Result<EffectiveEntry> found = resolveTargetTx(*tx, op);
      if (!found) return found.error().Wrap("resolve " + OperationLabel(i) + " target");
      target = std::move(*found);
    }
    if (op.Action == intake::kOperationCorrect) {
      Result<std::string> merged = MergeCorrectionPayload(target.Payload.text, op.Payload.text);
      if (!merged) return merged.error().Wrap("merge " + OperationLabel(i) + " correction");
      Status valid = intake::validateParsed(op.Category, *merged);
      if (!valid) return valid.error().Wrap("validate " + OperationLabel(i) + " merged correction");
      op.Payload.text = std::move(*merged);
    }
    // A move that says nothing about the contents keeps what was recorded;
    // the draft stores a missing payload as null, which must not erase it.
    if (op.Action == intake::kOperationMove && IsEmptyPayload(op.Payload))
      op.Payload = target.Payload;

    const bool targeted = op.Action != intake::kOperationAdd;
    CORVANE_RETURN_IF_ERROR(ChangedRows(tx->Execute(
        "INSERT INTO journal_operations (id, transaction_id, sequence, category, action, "
        "occurred_on, destination_date, target_entry_id, payload_json, confidence, "
        "requires_review) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
        *operation_id, transaction_id, static_cast<int64_t>(i), op.Category, op.Action, day,
        op.DestinationDate, targeted ? std::optional<std::string>(target.ID) : std::nullopt,
        op.Payload.text, op.Confidence)));

    if (op.Action == intake::kOperationCancel) {
      Result<int64_t> changed = RetireEntry(*tx, target.ID, kLifecycleCancelled, std::nullopt);
      if (!changed) return changed.error();
      if (*changed != 1) return Error("cancel target is no longer active");
      // A cancel of what this same message added names that entry once.
      if (std::find(entry_ids.begin(), entry_ids.end(), target.ID) == entry_ids.end()) {
        entry_ids.push_back(target.ID);
      }
      days.insert(day);
      continue;
    }

    std::string entry_day = day;
    if (op.Action == intake::kOperationMove) {
      if (!op.DestinationDate || !intake::IsCalendarDay(*op.DestinationDate)) {
        return Error("move destination date is missing");
      }
      entry_day = *op.DestinationDate;
    }
    Result<std::string> entry_id = insertActiveEntry(*tx, *operation_id, op.Category, entry_day, at,
                                                     pending->raw_intake_id, op.Payload.text);
    if (!entry_id) return entry_id.error();
    if (targeted) {
      const std::string_view lifecycle =
          op.Action == intake::kOperationMove ? kLifecycleMoved : kLifecycleSuperseded;
      Result<int64_t> retired = RetireEntry(*tx, target.ID, lifecycle, *entry_id);
      if (!retired) return retired.error();
    }
    entry_ids.push_back(std::move(*entry_id));
    days.insert(day);
    days.insert(entry_day);
  }

  JournalReceipt receipt;
  Result<std::string> receipt_id = NewUUID();
  if (!receipt_id) return receipt_id.error();
  receipt.ID = std::move(*receipt_id);
  receipt.TransactionID = std::string(transaction_id);
  receipt.CommittedAt = now.UTC();
  receipt.OperationCount = static_cast<int64_t>(extraction->Operations.size());
  receipt.EntryIDs = std::move(entry_ids);
  receipt.EffectiveDates.assign(days.begin(), days.end());
  const std::string dates_json = json::Encode(json::Json(receipt.EffectiveDates));

  CORVANE_RETURN_IF_ERROR(
      ChangedRows(tx->Execute("INSERT INTO journal_receipts (id, transaction_id, committed_at, "
                              "operation_count, effective_dates_json) VALUES (?, ?, ?, ?, ?)",
                              receipt.ID, transaction_id, at, receipt.OperationCount, dates_json)));
  for (const std::string& entry_id : receipt.EntryIDs) {
    CORVANE_RETURN_IF_ERROR(ChangedRows(
        tx->Execute("INSERT INTO journal_receipt_entries (receipt_id, entry_id) VALUES (?, ?)",
                    receipt.ID, entry_id)));
  }
  CORVANE_RETURN_IF_ERROR(
      AppendTransactionEvent(*tx, transaction_id, kEventCommitted, now, dates_json));
  CORVANE_RETURN_IF_ERROR(ChangedRows(
      tx->Execute("UPDATE journal_transactions SET state = 'committed', updated_at = ?, "
                  "committed_at = ?, receipt_id = ? WHERE id = ?",
                  at, at, receipt.ID, transaction_id)));
  CORVANE_RETURN_IF_ERROR(ChangedRows(
      tx->Execute("DELETE FROM journal_drafts WHERE transaction_id = ?", transaction_id)));
  // Its copies are owed from this commit on, until they are written.
  CORVANE_RETURN_IF_ERROR(ChangedRows(
      tx->Execute("INSERT INTO journal_projections (transaction_id, day_lines, fhir, updated_at) "
                  "VALUES (?, 'missing', ?, ?)",
                  transaction_id, project_fhir ? "missing" : "none", at)));
  return receipt;
}

}  // namespace corvane::journal::ledger
