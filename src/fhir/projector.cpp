#include "fhir/projector.h"

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/strings.h"

namespace corvane::fhir {
namespace {

constexpr std::string_view kProjectionPrefix = "journal-operation/";
constexpr std::string_view kActorPatient = "patient";
constexpr std::string_view kSourceJournalTransaction = "journal_transaction";
constexpr std::string_view kUndeterminedLanguage = "und";

// Everything a write of one journal operation carries besides the resource:
// the idempotence key that makes a second projection find the first, the
// patient's words and the provenance.
PutInput OperationPut(const journal::ledger::ProjectionRecord& record, std::string resource,
                      std::string_view assertion_status, std::string_view activity,
                      const Time& recorded_at) {
  PutInput input;
  input.Resource.text = std::move(resource);
  input.ProjectionID = std::string(kProjectionPrefix) + record.OperationID;
  input.SourceText = record.RawText;
  input.SourceLanguage = TrimSpace(record.SourceLanguage).empty()
                             ? std::string(kUndeterminedLanguage)
                             : record.SourceLanguage;
  input.status = std::string(assertion_status);
  input.Provenance.ActorType = std::string(kActorPatient);
  input.Provenance.SourceType = std::string(kSourceJournalTransaction);
  input.Provenance.SourceID = record.OperationID;
  input.Provenance.Activity = std::string(activity);
  input.RecordedAt = recorded_at;
  return input;
}

}  // namespace

Status JournalProjector::ProjectReceipt(const Context& ctx,
                                        const journal::ledger::JournalReceipt& receipt) {
  Result<std::vector<journal::ledger::ProjectionRecord>> records =
      journal_->TransactionProjection(ctx, receipt.TransactionID);
  if (!records) return records.error();
  // No rollback across operations: each write is atomic and idempotent, so a
  // later projection of the same receipt completes what this one left.
  for (const journal::ledger::ProjectionRecord& record : *records) {
    Status projected = ProjectRecord(ctx, record, receipt.CommittedAt);
    if (!projected) {
      return projected.error().Wrap("project journal operation " + record.OperationID);
    }
  }
  return OkStatus();
}

Result<JournalProjector::Identity> JournalProjector::ResolveIdentity(
    const Context& ctx, const journal::ledger::ProjectionRecord& record) {
  // A successor entry continues the resource of the entry it replaced.
  if (!record.TargetEntryID.empty()) {
    Result<std::optional<ResourceIdentity>> mapped =
        store_->SourceMapping(ctx, kJournalEntrySourceSystem, record.TargetEntryID);
    if (!mapped) return mapped.error();
    if (*mapped) return Identity{(*mapped)->ResourceType, (*mapped)->LogicalID, true};
  }
  if (record.EntryID.empty()) return Identity{};
  Result<std::optional<ResourceIdentity>> mapped =
      store_->SourceMapping(ctx, kJournalEntrySourceSystem, record.EntryID);
  if (!mapped) return mapped.error();
  if (*mapped) return Identity{(*mapped)->ResourceType, (*mapped)->LogicalID, true};
  // A first projection names the resource after the journal entry.
  return Identity{"", record.EntryID, false};
}

Status JournalProjector::ProjectRecord(const Context& ctx,
                                       const journal::ledger::ProjectionRecord& record,
                                       const Time& recorded_at) {
  Result<Identity> identity = ResolveIdentity(ctx, record);
  if (!identity) return identity.error();

  if (record.Action == journal::intake::kOperationCancel) {
    // An entry that never became a resource has nothing to withdraw.
    if (!identity->found) return OkStatus();
    return WithdrawResource(ctx, record, identity->ResourceType, identity->LogicalID,
                            journal::intake::kOperationCancel, recorded_at);
  }

  Result<BuiltResource> built = buildJournalResource(record, identity->LogicalID);
  if (!built) return built.error();
  if (!built->eligible) {
    if (!identity->found) return OkStatus();
    // A successor with nothing left to show (a headache corrected into no
    // symptoms at all) withdraws what its predecessor showed; otherwise the
    // old version would stay current. The successor keeps the resource, so
    // a later correction of it continues the same one.
    CORVANE_RETURN_IF_ERROR(WithdrawResource(ctx, record, identity->ResourceType,
                                             identity->LogicalID, record.Action, recorded_at));
    return store_->SaveSourceMapping(ctx, kJournalEntrySourceSystem, record.EntryID,
                                     identity->ResourceType, identity->LogicalID, currentTime());
  }
  if (identity->found && identity->ResourceType != built->ResourceType) {
    return Error("mapped resource type changed from " + identity->ResourceType + " to " +
                 built->ResourceType);
  }

  PutInput put = OperationPut(record, std::move(built->json), kAssertionPatientReported,
                              record.Action, recorded_at);
  // The version and its entry's mapping land in one transaction.
  if (!record.EntryID.empty()) {
    put.source =
        SourceRecord{std::string(kJournalEntrySourceSystem), record.EntryID, currentTime()};
  }
  Result<ResourceVersion> written = store_->Put(ctx, put);
  if (!written) return written.error();
  return OkStatus();
}

Status JournalProjector::WithdrawResource(const Context& ctx,
                                          const journal::ledger::ProjectionRecord& record,
                                          std::string_view resource_type,
                                          std::string_view logical_id, std::string_view activity,
                                          const Time& recorded_at) {
  Result<ResourceVersion> current = store_->Current(ctx, resource_type, logical_id);
  if (!current) return current.error();
  Result<std::string> withdrawn = WithdrawnResource(current->Resource);
  if (!withdrawn) return withdrawn.error();
  Result<ResourceVersion> written = store_->Put(
      ctx,
      OperationPut(record, std::move(*withdrawn), kAssertionEnteredInError, activity, recorded_at));
  if (!written) return written.error();
  return OkStatus();
}

}  // namespace corvane::fhir
