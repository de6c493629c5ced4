// The record of which copies of each committed transaction exist (its
// day-file lines, its FHIR versions), so that a copy that failed after the
// commit is made good later without reading every transaction.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/ledger/effective_view.h"
#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_store.h"

namespace corvane::journal::ledger {
namespace {

struct ProjectionRow {
  std::string transaction_id;
  bool day_lines_missing = false;
  bool fhir_missing = false;
};

Result<std::optional<IncompleteProjection>> WithReceipt(sql::Lease& lease,
                                                        const ProjectionRow& row) {
  Result<std::optional<JournalReceipt>> receipt = loadReceipt(lease, row.transaction_id);
  if (!receipt) return receipt.error();
  if (!*receipt) return std::optional<IncompleteProjection>();
  return std::optional<IncompleteProjection>(
      IncompleteProjection{std::move(**receipt), row.day_lines_missing, row.fhir_missing});
}

}  // namespace

Result<std::vector<IncompleteProjection>> TransactionStore::IncompleteProjections(
    const Context& ctx) {
  sql::Lease lease = db_->Acquire(ctx);
  std::vector<ProjectionRow> rows;
  {
    // The condition matches the partial index, so only incomplete rows are read.
    Result<sql::Statement> query = lease.Prepare(
        "SELECT p.transaction_id, p.day_lines = 'missing', p.fhir = 'missing' "
        "FROM journal_projections p JOIN journal_transactions t ON t.id = p.transaction_id "
        "WHERE p.day_lines = 'missing' OR p.fhir = 'missing' ORDER BY t.committed_at, t.id");
    if (!query) return query.error();
    CORVANE_RETURN_IF_ERROR(query->ForEachRow([&](sql::Statement& row) {
      rows.push_back(
          ProjectionRow{row.ColumnText(0), row.ColumnInt64(1) != 0, row.ColumnInt64(2) != 0});
    }));
  }
  std::vector<IncompleteProjection> incomplete;
  for (const ProjectionRow& row : rows) {
    Result<std::optional<IncompleteProjection>> one = WithReceipt(lease, row);
    if (!one) return one.error();
    if (*one) incomplete.push_back(std::move(**one));
  }
  return incomplete;
}

Result<std::optional<IncompleteProjection>> TransactionStore::ProjectionOf(
    const Context& ctx, std::string_view transaction_id) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT day_lines = 'missing', fhir = 'missing' FROM journal_projections "
      "WHERE transaction_id = ?",
      transaction_id);
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<IncompleteProjection>();
    return row.error();
  }
  const ProjectionRow found{std::string(transaction_id), row->ColumnInt64(0) != 0,
                            row->ColumnInt64(1) != 0};
  return WithReceipt(lease, found);
}

Status TransactionStore::MarkProjected(const Context& ctx, std::string_view transaction_id,
                                       bool day_lines, bool fhir, const Time& now) {
  if (!day_lines && !fhir) return OkStatus();
  sql::Lease lease = db_->Acquire(ctx);
  // A FHIR copy the commit did not ask for stays "none".
  Result<int64_t> changed = lease.Execute(
      "UPDATE journal_projections SET "
      "day_lines = CASE WHEN ?1 THEN 'written' ELSE day_lines END, "
      "fhir = CASE WHEN ?2 AND fhir = 'missing' THEN 'written' ELSE fhir END, "
      "updated_at = ?3 WHERE transaction_id = ?4",
      static_cast<int64_t>(day_lines), static_cast<int64_t>(fhir), StoredTime(now), transaction_id);
  if (!changed) return changed.error();
  return OkStatus();
}

}  // namespace corvane::journal::ledger
