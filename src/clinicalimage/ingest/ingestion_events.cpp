// The two event writers of the ingestion pipeline and its policy and clock.

#include <optional>
#include <string>
#include <string_view>

#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/json.h"

namespace corvane::clinicalimage::ingest {
namespace {

// Used by policy() whenever policy_version_ is empty, so every event row carries some policy
// version.
constexpr std::string_view kDefaultPolicyVersion = "1.0.0";

// The moves the index's trigger also enforces: one step forward, or to
// Failed from any state before AvailableForConsultation.
struct StateMove {
  std::string_view from;
  std::string_view to;
};
// No move leaves AvailableForConsultation or Failed, so both are final, and Failed can never be
// reached from AvailableForConsultation. For example, Stable to OriginalArchived passes, while
// Stable to DerivativeCreated is rejected because it skips a step.
constexpr StateMove kAllowedTransitions[] = {
    {kStateDetected, kStateStable},
    {kStateDetected, kStateFailed},
    {kStateStable, kStateOriginalArchived},
    {kStateStable, kStateFailed},
    {kStateOriginalArchived, kStateDerivativeCreated},
    {kStateOriginalArchived, kStateFailed},
    {kStateDerivativeCreated, kStateQualityChecked},
    {kStateDerivativeCreated, kStateFailed},
    {kStateQualityChecked, kStateMetadataProposed},
    {kStateQualityChecked, kStateFailed},
    {kStateMetadataProposed, kStateValidated},
    {kStateMetadataProposed, kStateFailed},
    {kStateValidated, kStateIndexed},
    {kStateValidated, kStateFailed},
    {kStateIndexed, kStateAvailable},
    {kStateIndexed, kStateFailed},
};

// A linear scan of the table. A current state missing from the table (any text) is never a valid
// "from", so it yields false.
bool TransitionAllowed(std::string_view from, std::string_view to) {
  for (const StateMove& move : kAllowedTransitions) {
    if (move.from == from && move.to == to) return true;
  }
  return false;
}

// Empty text becomes SQL NULL, so the COALESCE calls in TransitionIn keep the column's existing
// value instead of overwriting it with "".
std::optional<std::string> NullWhenEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Takes a lease of its own for a single insert; callers that already hold a lease use
// AppendInitialEventIn.
Status IngestionPipeline::appendInitialEvent(const Context& ctx, std::string_view id,
                                             std::string_view state, const json::Json& detail) {
  sql::Lease lease = store_.db()->Acquire(ctx);
  return AppendInitialEventIn(lease, id, state, detail);
}

// Writes the first event of an ingestion with a NULL from_state and NULL image_object_id, outcome
// 'success'. It checks no transition and leaves the ingestions row untouched.
Status IngestionPipeline::AppendInitialEventIn(sql::Lease& lease, std::string_view id,
                                               std::string_view state, const json::Json& detail) {
  Result<int64_t> inserted = lease.Execute(
      "INSERT INTO ingestion_events (ingestion_id, image_object_id, recorded_at, from_state, "
      "to_state, outcome, policy_version, detail_json) "
      "VALUES (?, NULL, ?, NULL, ?, 'success', ?, ?)",
      id, store::IndexTimestamp(now()), state, policy(), json::Encode(detail));
  if (!inserted) return inserted.error();
  return OkStatus();
}

// Returning before Commit leaves the transaction uncommitted, so a rejected move writes neither
// the event nor the state.
Status IngestionPipeline::transition(const Context& ctx, std::string_view id, std::string_view to,
                                     std::string_view outcome, const json::Json& detail,
                                     std::string_view objectID, std::string_view derivative_id,
                                     std::string_view errorMessage) {
  // The event and the row change together or not at all.
  Result<sql::Transaction> tx = store_.db()->BeginImmediate(ctx);
  if (!tx) return tx.error();
  CORVANE_RETURN_IF_ERROR(
      TransitionIn(*tx, id, to, outcome, detail, objectID, derivative_id, errorMessage));
  return tx->Commit();
}

// Every step is checked against the state written by the step before it, inside one transaction.
// From Validated, the steps {Indexed, AvailableForConsultation} both pass. From Validated,
// {AvailableForConsultation} alone fails, and then nothing commits. All steps share the same
// objectID and derivative_id.
Status IngestionPipeline::Advance(const Context& ctx, std::string_view id,
                                  std::initializer_list<Step> steps, std::string_view objectID,
                                  std::string_view derivative_id) {
  Result<sql::Transaction> tx = store_.db()->BeginImmediate(ctx);
  if (!tx) return tx.error();
  for (const Step& step : steps) {
    CORVANE_RETURN_IF_ERROR(
        TransitionIn(*tx, id, step.to, "success", step.detail, objectID, derivative_id, ""));
  }
  return tx->Commit();
}

// The current state is read inside the caller's transaction, so the check and the update see the
// same row.
Status IngestionPipeline::TransitionIn(sql::Lease& tx, std::string_view id, std::string_view to,
                                       std::string_view outcome, const json::Json& detail,
                                       std::string_view objectID, std::string_view derivative_id,
                                       std::string_view errorMessage) {
  const std::string at = store::IndexTimestamp(now());
  std::string current;
  {
    Result<sql::Statement> row =
        tx.QueryOne("SELECT current_state FROM ingestions WHERE id = ?", id);
    if (!row) return row.error();
    current = row->ColumnText(0);
  }
  if (!TransitionAllowed(current, to)) {
    return Error("invalid ingestion transition " + current + " -> " + std::string(to));
  }
  Result<int64_t> changed = tx.Execute(
      "INSERT INTO ingestion_events (ingestion_id, image_object_id, recorded_at, from_state, "
      "to_state, outcome, policy_version, detail_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      id, NullWhenEmpty(objectID), at, current, to, outcome, policy(), json::Encode(detail));
  if (!changed) return changed.error();
  // Every successful step clears an earlier error; only the final step
  // stamps the moment the image became available.
  std::optional<std::string> available_at;
  // Only the final step stamps available_at. For every other step the value is NULL, and COALESCE
  // keeps whatever stamp the row already has.
  if (to == kStateAvailable) available_at = at;
  // error_message is set on every move. An empty errorMessage writes NULL, clearing the error left
  // by an earlier failure.
  changed = tx.Execute(
      "UPDATE ingestions SET current_state = ?, image_object_id = COALESCE(?, image_object_id), "
      "derivative_id = COALESCE(?, derivative_id), error_message = ?, "
      "available_at = COALESCE(?, available_at) WHERE id = ?",
      to, NullWhenEmpty(objectID), NullWhenEmpty(derivative_id), NullWhenEmpty(errorMessage),
      available_at, id);
  if (!changed) return changed.error();
  return OkStatus();
}

std::string IngestionPipeline::policy() const {
  return policy_version_.empty() ? std::string(kDefaultPolicyVersion) : policy_version_;
}

// Event timestamps are taken in UTC from NowOr(now_).
Time IngestionPipeline::now() const { return NowOr(now_).UTC(); }

}  // namespace corvane::clinicalimage::ingest
