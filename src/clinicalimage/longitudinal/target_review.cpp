// The patient's word on a proposed target: confirmed, it becomes active and
// its photos form a timeline; rejected, it is marked entered in error.
#include <string>
#include <string_view>

#include "clinicalimage/longitudinal/longitudinal_manager.h"
#include "clinicalimage/store/index_timestamp.h"

namespace corvane::clinicalimage::longitudinal {

Result<TargetReview> LongitudinalManager::ConfirmTarget(const Context& ctx,
                                                        std::string_view target_id) {
  return ReviewTarget(ctx, target_id, kTargetActive);
}

Result<TargetReview> LongitudinalManager::RejectTarget(const Context& ctx,
                                                       std::string_view target_id) {
  return ReviewTarget(ctx, target_id, kTargetEnteredInError);
}

Result<TargetReview> LongitudinalManager::ReviewTarget(const Context& ctx,
                                                       std::string_view target_id,
                                                       std::string_view to_status) {
  const std::string now_text = store::IndexTimestamp(now());
  // Immediate, so that two reviews of one target cannot both read
  // 'proposed': the second waits and then finds the first one's status.
  Result<sql::Transaction> tx = db_.BeginImmediate(ctx);
  if (!tx) return tx.error();

  TargetReview review;
  {
    Result<sql::Statement> current =
        tx->QueryOne("SELECT status FROM clinical_targets WHERE id = ?", target_id);
    if (!current) {
      if (current.error().Is(ErrorKind::kNoRows)) {
        return Error("unknown target", ErrorKind::kNotFound);
      }
      return current.error();
    }
    review.status = current->ColumnText(0);
  }
  // Only a proposal awaits the patient's word; anything else stays as it
  // is (the transaction rolls back unwritten).
  if (review.status != kTargetProposed) return review;

  Result<int64_t> written =
      tx->Execute("UPDATE clinical_targets SET status = ? WHERE id = ? AND status = 'proposed'",
                  to_status, target_id);
  if (!written) return written.error();
  // A target leaves 'proposed' once, so its event ID, derived like the
  // proposal's, can never be taken already.
  written = tx->Execute(
      "INSERT INTO target_status_events (id, target_id, from_status, to_status, source, "
      "raw_wording, recorded_at) VALUES (?, ?, 'proposed', ?, 'patient', NULL, ?)",
      StableId("target-event", {target_id, to_status}), target_id, to_status, now_text);
  if (!written) return written.error();
  CORVANE_RETURN_IF_ERROR(tx->Commit());

  review.changed = true;
  review.status = std::string(to_status);
  return review;
}

}  // namespace corvane::clinicalimage::longitudinal
