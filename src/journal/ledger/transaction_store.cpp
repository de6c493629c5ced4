#include "journal/ledger/transaction_store.h"

#include <utility>

#include "core/json.h"
#include "core/random.h"
#include "core/strings.h"
#include "journal/ledger/draft_encoding.h"
#include "journal/ledger/ledger_migrations.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_events.h"
#include "sql/store.h"

namespace corvane::journal::ledger {
namespace {

Status IgnoreCount(const Result<int64_t>& changed) {
  if (!changed) return changed.error();
  return OkStatus();
}

}  // namespace

TransactionStore::TransactionStore(std::unique_ptr<sql::Database> db) : db_(std::move(db)) {}

Status TransactionStore::Close() { return db_->Close(); }

Status TransactionStore::SaveRawIntake(const Context& ctx, const RawIntake& intake) {
  sql::Lease lease = db_->Acquire(ctx);
  return IgnoreCount(
      lease.Execute("INSERT INTO raw_intakes (id, received_at, source, language, raw_text, sha256) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    intake.ID, StoredTime(intake.ReceivedAt), intake.Source, intake.Language,
                    intake.RawText, intake.SHA256));
}

Status TransactionStore::UpdateRawIntakeLanguage(const Context& ctx, std::string_view intake_id,
                                                 std::string_view language) {
  // Intakes are saved as "und" first; an extraction that found no language
  // must not erase that.
  if (TrimSpace(language).empty()) return OkStatus();
  sql::Lease lease = db_->Acquire(ctx);
  return IgnoreCount(
      lease.Execute("UPDATE raw_intakes SET language = ? WHERE id = ?", language, intake_id));
}

Status TransactionStore::SaveDraft(const Context& ctx, std::string_view transaction_id,
                                   std::string_view raw_intake_id,
                                   const intake::OperationExtraction& extraction, const Time& now) {
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  CORVANE_RETURN_IF_ERROR(SaveDraftTx(*tx, transaction_id, raw_intake_id, extraction, now));
  return tx->Commit();
}

Status TransactionStore::SaveDraftTx(sql::Transaction& tx, std::string_view transaction_id,
                                     std::string_view raw_intake_id,
                                     const intake::OperationExtraction& extraction,
                                     const Time& now) {
  const std::string extraction_json = json::Encode(extraction.ToJson());
  const std::string ambiguities_json = AmbiguitiesJson(extraction);
  const std::string at = StoredTime(now);
  // Always pending, ambiguities or not: only a revision asks for
  // clarification.
  CORVANE_RETURN_IF_ERROR(IgnoreCount(
      tx.Execute("INSERT INTO journal_transactions "
                 "(id, raw_intake_id, state, contract_version, created_at, updated_at) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 transaction_id, raw_intake_id, kStatePending, kMessageContractVersion, at, at)));
  CORVANE_RETURN_IF_ERROR(IgnoreCount(tx.Execute(
      "INSERT INTO journal_drafts "
      "(transaction_id, extraction_json, summary, ambiguities_json, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      transaction_id, extraction_json, extraction.Summary, ambiguities_json, at, at)));
  return AppendTransactionEvent(tx, transaction_id, kEventDraftCreated, now, "{}");
}

Status TransactionStore::SaveOpenClarification(const Context& ctx, std::string_view transaction_id,
                                               std::string_view question, const Time& now) {
  if (TrimSpace(question).empty()) return OkStatus();
  Result<std::string> id = NewUUID();
  if (!id) return id.error();
  const std::string at = StoredTime(now);

  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  CORVANE_RETURN_IF_ERROR(IgnoreCount(
      tx->Execute("UPDATE journal_clarifications SET status = 'dismissed', resolved_at = ? "
                  "WHERE status = 'open'",
                  at)));
  CORVANE_RETURN_IF_ERROR(IgnoreCount(
      tx->Execute("INSERT INTO journal_clarifications "
                  "(id, transaction_id, question, status, created_at) VALUES (?, ?, ?, 'open', ?)",
                  *id, transaction_id, question, at)));
  return tx->Commit();
}

Result<std::optional<OpenClarification>> TransactionStore::OpenClarification(const Context& ctx) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT c.id, c.transaction_id, c.question, r.raw_text "
      "FROM journal_clarifications c "
      "JOIN journal_transactions t ON t.id = c.transaction_id "
      "JOIN raw_intakes r ON r.id = t.raw_intake_id "
      "WHERE c.status = 'open' ORDER BY c.created_at DESC LIMIT 1");
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows))
      return std::optional<journal::ledger::OpenClarification>();
    return row.error();
  }
  journal::ledger::OpenClarification open;
  open.ID = row->ColumnText(0);
  open.TransactionID = row->ColumnText(1);
  open.Question = row->ColumnText(2);
  open.RawText = row->ColumnText(3);
  return std::optional<journal::ledger::OpenClarification>(std::move(open));
}

Status TransactionStore::ResolveClarification(const Context& ctx, std::string_view id,
                                              std::string_view status, const Time& now) {
  if (status != "answered" && status != "dismissed") {
    return Error("invalid clarification resolution");
  }
  sql::Lease lease = db_->Acquire(ctx);
  Result<int64_t> changed = lease.Execute(
      "UPDATE journal_clarifications SET status = ?, resolved_at = ? "
      "WHERE id = ? AND status = 'open'",
      status, StoredTime(now), id);
  if (!changed) return changed.error();
  if (*changed != 1) return Error("open clarification not found");
  return OkStatus();
}

Status TransactionStore::SaveOpenContinuity(const Context& ctx, const RawIntake& intake,
                                            const Time& now) {
  Result<std::string> id = NewUUID();
  if (!id) return id.error();
  const std::string at = StoredTime(now);

  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  CORVANE_RETURN_IF_ERROR(
      IgnoreCount(tx->Execute("UPDATE journal_continuity SET status = 'dismissed', resolved_at = ? "
                              "WHERE status = 'open'",
                              at)));
  CORVANE_RETURN_IF_ERROR(IgnoreCount(
      tx->Execute("INSERT INTO journal_continuity "
                  "(id, raw_intake_id, raw_text, status, created_at) VALUES (?, ?, ?, 'open', ?)",
                  *id, intake.ID, intake.RawText, at)));
  return tx->Commit();
}

Result<std::optional<OpenContinuity>> TransactionStore::OpenContinuity(const Context& ctx) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT id, raw_text, created_at FROM journal_continuity "
      "WHERE status = 'open' ORDER BY created_at DESC LIMIT 1");
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<journal::ledger::OpenContinuity>();
    return row.error();
  }
  journal::ledger::OpenContinuity open;
  open.ID = row->ColumnText(0);
  open.RawText = row->ColumnText(1);
  open.CreatedAt = ParseStoredTime(row->ColumnText(2));
  return std::optional<journal::ledger::OpenContinuity>(std::move(open));
}

Status TransactionStore::ResolveContinuity(const Context& ctx, std::string_view id,
                                           std::string_view status, const Time& now) {
  if (status != "consumed" && status != "dismissed") {
    return Error("invalid continuity resolution");
  }
  // A fragment already consumed or dismissed is left as it is.
  sql::Lease lease = db_->Acquire(ctx);
  return IgnoreCount(
      lease.Execute("UPDATE journal_continuity SET status = ?, resolved_at = ? "
                    "WHERE id = ? AND status = 'open'",
                    status, StoredTime(now), id));
}

Result<std::unique_ptr<TransactionStore>> OpenTransactionStore(const std::string& path) {
  // No adoption step: 0001 creates only what is missing, so a ledger from
  // before schema_migrations (versions 3 and 4) runs it once, as every open
  // did before.
  sql::StoreOptions options;
  options.migrations = LedgerMigrationFiles();
  // sql::Database is a single connection by construction.
  Result<std::unique_ptr<sql::Database>> db = sql::OpenStore(Context::Background(), path, options);
  if (!db) return db.error();
  return std::unique_ptr<TransactionStore>(new TransactionStore(std::move(*db)));
}

}  // namespace corvane::journal::ledger
