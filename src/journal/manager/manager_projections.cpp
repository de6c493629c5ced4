// The copies of committed transactions: day-file lines and FHIR versions.
// The ledger is the record; a copy that fails after the commit does not
// make the commit unsaved, and is made good later from the ledger.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "journal/files/journal_files.h"
#include "journal/manager/manager.h"

namespace corvane::journal::manager {
namespace {

json::Json ProjectionFailedOutcome(const Error& error, const std::string& receipt_id) {
  json::Json outcome = json::Json::object();
  outcome["status"] = "fhir_projection_failed";
  outcome["error"] = error.message();
  outcome["receipt_id"] = receipt_id;
  return outcome;
}

}  // namespace

Manager::Copies Manager::ProjectCommitted(const Context& ctx, std::string_view transaction_id) {
  std::lock_guard<std::mutex> lock(projection_mu_);
  Copies copies;
  // Read under the lock: what another thread wrote meanwhile is not owed.
  Result<std::optional<ledger::IncompleteProjection>> owed =
      transactions_->ProjectionOf(ctx, transaction_id);
  if (!owed) {
    copies.day_lines = owed.error();
    return copies;
  }
  if (!*owed) return copies;  // committed before copies were recorded
  const ledger::IncompleteProjection& projection = **owed;
  bool day_lines_written = false;
  bool fhir_written = false;
  if (projection.day_lines_missing) {
    copies.day_lines = transactions_->AppendMissingReceiptLines(ctx, baseDir_, projection.Receipt);
    day_lines_written = copies.day_lines.has_value();
  }
  if (projection.fhir_missing && projector_ != nullptr) {
    // The projector is idempotent on its operation ids.
    copies.fhir = projector_->ProjectReceipt(ctx, projection.Receipt);
    fhir_written = copies.fhir.has_value();
  }
  // Both recorded in one write. A copy written but not yet recorded is owed
  // again after a crash, which is safe: the day lines already written are
  // skipped and the FHIR versions are not made twice.
  if (day_lines_written || fhir_written) {
    Status marked =
        transactions_->MarkProjected(ctx, transaction_id, day_lines_written, fhir_written, now());
    if (!marked) {
      if (day_lines_written) copies.day_lines = marked;
      if (fhir_written) copies.fhir = marked;
    }
  }
  return copies;
}

Manager::Copies Manager::ProjectAfterCommit(const Context& ctx, std::string_view transaction_id) {
  const Copies copies = ProjectCommitted(ctx, transaction_id);
  if (!copies.day_lines) {
    LogLine("[Journal]: Day-file lines of transaction " + std::string(transaction_id) +
            " could not be written: " + copies.day_lines.error().message());
  }
  if (!copies.fhir) {
    LogLine("[Journal]: FHIR projection of transaction " + std::string(transaction_id) +
            " failed: " + copies.fhir.error().message());
  }
  if (!copies.day_lines || !copies.fhir) {
    projections_behind_ = true;
    return copies;
  }
  // This copy went through, so whatever stopped an earlier one may be gone.
  if (projections_behind_.load()) {
    if (Result<int> repaired = ReconcileProjections(ctx); !repaired) {
      LogLine("[Journal]: Journal copies could not all be repaired: " + repaired.error().message());
    }
  }
  return copies;
}

void Manager::QueueCopies(std::string transaction_id, std::optional<ledger::RawIntake> intake,
                          std::string receipt_id) {
  copies_.Add([this, transaction_id = std::move(transaction_id), intake = std::move(intake),
               receipt_id = std::move(receipt_id)] {
    // Not the request's context: its patient may have gone, the copies not.
    const Copies copies = ProjectAfterCommit(Context::Background(), transaction_id);
    if (!copies.fhir && intake) {
      (void)files::AppendRawIntakeAudit(intake_audit_dir_, *intake,
                                        ProjectionFailedOutcome(copies.fhir.error(), receipt_id));
    }
  });
}

Result<int> Manager::ReconcileProjections(const Context& ctx) {
  if (transactions_ == nullptr) return 0;
  projections_behind_ = false;
  Result<std::vector<ledger::IncompleteProjection>> owed =
      transactions_->IncompleteProjections(ctx);
  if (!owed) {
    projections_behind_ = true;
    return owed.error();
  }
  int completed = 0;
  std::optional<Error> first;
  for (const ledger::IncompleteProjection& projection : *owed) {
    // Without a projector the FHIR copy waits; the day lines need none.
    const Copies copies = ProjectCommitted(ctx, projection.Receipt.TransactionID);
    const Status& failed = !copies.day_lines ? copies.day_lines : copies.fhir;
    if (!failed) {
      projections_behind_ = true;
      if (!first)
        first = failed.error().Wrap("repair transaction " + projection.Receipt.TransactionID);
      continue;
    }
    if (!projection.fhir_missing || projector_ != nullptr) ++completed;
  }
  if (first) return *first;
  return completed;
}

}  // namespace corvane::journal::manager
