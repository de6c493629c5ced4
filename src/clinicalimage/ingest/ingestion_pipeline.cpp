// IngestionPipeline: one stable inbox photo carried from detection to
// availability, and the re-classification of an available image.

#include "clinicalimage/ingest/ingestion_pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "clinicalimage/convert/image_completeness.h"
#include "clinicalimage/store/index_timestamp.h"
#include "core/file.h"
#include "core/file_time.h"
#include "core/path.h"
#include "core/random.h"
#include "core/strings.h"

namespace corvane::clinicalimage::ingest {
namespace {

constexpr std::string_view kNormalized = "normalized";

}  // namespace

IngestionResult IngestionPipeline::ProcessStableFileInSession(const Context& ctx,
                                                              const std::string& path,
                                                              std::string_view sessionID) {
  return FinishPrepared(ctx, PrepareStableFile(ctx, path), sessionID);
}

IngestionResult IngestionPipeline::Fail(IngestionResult result, const std::string& cause) {
  (void)transition(Context::Background(), result.ID, kStateFailed, "failure",
                   json::Json{{"error", cause}}, "", "", cause);
  result.State = std::string(kStateFailed);
  result.Error = cause;
  return result;
}

PreparedIngestion IngestionPipeline::PrepareStableFile(const Context& ctx,
                                                       const std::string& path) {
  PreparedIngestion prepared;
  prepared.path = path;
  IngestionResult& result = prepared.result;
  if (Status inside = validateInboxPath(inbox_dir_, path); !inside) {
    result.Error = inside.error().message();
    return prepared;
  }
  Result<FileInfo> info = Stat(path);
  if (!info || !info->is_regular) {
    result.Error = "source is unavailable or not regular";
    return prepared;
  }
  prepared.source = *info;
  result.Source = *info;
  const int64_t size = info->size;
  const Time modified = ModifiedTime(*info);

  Result<std::string> id = RandomID();
  if (!id) {
    result.Error = id.error().message();
    return prepared;
  }
  result.ID = *id;
  const json::Json no_detail;  // written as JSON null
  // The row, its first event and the move to Stable share one commit: a
  // kill before it leaves nothing (the photo is still in the inbox), one
  // after it an ingestion that the next start ends as interrupted.
  Status detected = [&]() -> Status {
    Result<sql::Transaction> tx = store_.db()->BeginImmediate(ctx);
    if (!tx) return tx.error();
    Result<int64_t> inserted = tx->Execute(
        "INSERT INTO ingestions (id, source_path, source_size, source_modified_at, detected_at, "
        "current_state) VALUES (?, ?, ?, ?, ?, 'Detected')",
        result.ID, path, size, store::IndexTimestamp(modified), store::IndexTimestamp(now()));
    if (!inserted) return inserted.error();
    CORVANE_RETURN_IF_ERROR(AppendInitialEventIn(
        *tx, result.ID, kStateDetected, json::Json{{"size", size}, {"source_path", path}}));
    CORVANE_RETURN_IF_ERROR(
        TransitionIn(*tx, result.ID, kStateStable, "success", no_detail, "", "", ""));
    return tx->Commit();
  }();
  if (!detected) {
    result.Error = detected.error().message();
    return prepared;
  }

  // From here on the ingestion exists, so every failure is recorded in it.
  // The source stays in the inbox until the image is indexed.
  auto fail = [&](const std::string& cause) {
    result = Fail(std::move(result), cause);
    return std::move(prepared);
  };

  store::OriginalMetadata metadata;
  metadata.original_filename = path::Base(path);
  metadata.captured_at = modified;
  metadata.captured_at_source = "filesystem";
  metadata.filesystem_modified_at = modified;
  metadata.source_uri = path;
  metadata.actor_type = "application";
  metadata.actor_identifier = "structured-inbox";
  // The copy is judged, not the inbox file: a copy still under way must not
  // be stored cut short. Each step below is recorded in the store's own
  // transaction, so one commit flushes the stored rows and the new state.
  Result<store::ImageObject> object = store_.ImportOriginal(
      ctx, path, metadata, convert::CheckImageComplete,
      [&](sql::Lease& tx, const store::ImageObject& stored) {
        return TransitionIn(
            tx, result.ID, kStateOriginalArchived, "success",
            json::Json{{"sha256", stored.content_sha256}, {"storage_key", stored.storage_key}},
            stored.id, "", "");
      });
  if (!object) return fail(object.error().message());
  result.ImageObjectID = object->id;

  std::string derivative_path;
  Result<store::ImageDerivative> derivative = store_.GenerateJPEGDerivative(
      ctx, object->id, kNormalized, &converter_,
      [&](sql::Lease& tx, const store::ImageDerivative& stored) -> Status {
        // Resolved now so that a key the store cannot resolve fails before
        // the source is consumed.
        Result<std::string> resolved = store_.ResolveStorageKey(stored.storage_key);
        if (!resolved) return resolved.error();
        derivative_path = std::move(*resolved);
        CORVANE_RETURN_IF_ERROR(TransitionIn(tx, result.ID, kStateDerivativeCreated, "success",
                                             json::Json{{"storage_key", stored.storage_key}},
                                             object->id, stored.id, ""));
        // The store has already checked that the derivative is a JPEG of at
        // least one pixel and verified its stored file; this step records
        // those facts.
        return TransitionIn(tx, result.ID, kStateQualityChecked, "success",
                            json::Json{{"height", stored.height_pixels},
                                       {"media_type", stored.media_type},
                                       {"width", stored.width_pixels}},
                            object->id, stored.id, "");
      });
  if (!derivative) return fail(derivative.error().message());
  result.DerivativeID = derivative->id;

  Result<classify::ClassificationProposal> proposal =
      classifyAndPersist(ctx, result.ID, *object, *derivative, "");
  if (!proposal) return fail(proposal.error().message());
  prepared.object = std::move(*object);
  prepared.derivative = std::move(*derivative);
  prepared.derivative_path = std::move(derivative_path);
  prepared.proposal = std::move(*proposal);
  return prepared;
}

IngestionResult IngestionPipeline::FinishPrepared(const Context& ctx, PreparedIngestion prepared,
                                                  std::string_view sessionID) {
  IngestionResult result = std::move(prepared.result);
  if (!result.Error.empty()) return result;
  const store::ImageObject& object = prepared.object;
  const store::ImageDerivative& derivative = prepared.derivative;
  const classify::ClassificationProposal& proposal = prepared.proposal;
  const std::string& path = prepared.path;
  const json::Json no_detail;  // written as JSON null

  json::Json metadata_detail = {
      {"original_filename", object.original_filename},
      {"clinical_assertions", proposal.Assertions.size()},
      {"clarification_pending", !TrimSpace(proposal.Clarification).empty()},
  };
  if (longitudinal_ != nullptr) {
    Result<longitudinal::OrganizationResult> filed =
        longitudinal_->Organize(ctx, sessionID, object, proposal);
    if (!filed) return Fail(std::move(result), filed.error().message());
    metadata_detail["study_id"] = filed->StudyID;
    metadata_detail["series_id"] = filed->SeriesID;
    metadata_detail["target_id"] = filed->TargetID;
  }
  // One commit for the three: the photo is indexed, and flushed, before its
  // source is consumed; a kill before it leaves the photo in the inbox.
  if (Status s = Advance(ctx, result.ID,
                         {{kStateMetadataProposed, metadata_detail},
                          {kStateValidated, json::Json{{"policy_version", policy()}}},
                          {kStateIndexed, no_detail}},
                         object.id, derivative.id);
      !s) {
    return Fail(std::move(result), s.error().message());
  }

  // A sync tool may have put other bytes under this name while the photo
  // was being filed, or the patient renamed it: only the file that was
  // stored is removed, and the name's new file stays for the watcher as a
  // new arrival. The removal is flushed so that a crash cannot bring the
  // photo back for a second ingestion.
  if (Result<FileInfo> current = Stat(path);
      current && IsSameUnchangedFile(prepared.source, *current)) {
    if (::unlink(path.c_str()) != 0) {
      return Fail(std::move(result), "consume Inbox source after verified indexing: " +
                                         PathError("remove", path, errno).message());
    }
    (void)SyncDir(path::Dir(path));  // a photo that comes back is recognised and removed again
  } else {
    result.source_left = true;
  }
  if (Status s = transition(ctx, result.ID, kStateAvailable, "success", no_detail, object.id,
                            derivative.id, "");
      !s) {
    return Fail(std::move(result), s.error().message());
  }
  result.State = std::string(kStateAvailable);
  result.DerivativePath = prepared.derivative_path;
  return result;
}

Result<classify::ClassificationProposal> IngestionPipeline::enrichAvailable(
    const Context& ctx, std::string_view ingestion_id, std::string_view patient_description) {
  std::string object_id;
  std::string derivative_id;
  std::string derivative_type;
  {
    sql::Lease lease = store_.db()->Acquire(ctx);
    Result<sql::Statement> row = lease.QueryOne(
        "SELECT image_object_id, derivative_id FROM ingestions "
        "WHERE id = ? AND current_state = 'AvailableForConsultation'",
        ingestion_id);
    if (!row) return row.error();
    object_id = row->ColumnText(0);
    derivative_id = row->ColumnText(1);
  }
  Result<store::ImageObject> object = store_.LoadImageObject(ctx, object_id);
  if (!object) return object.error();
  {
    // The same bytes may serve several types; the first recorded one is the
    // type the ingestion made.
    sql::Lease lease = store_.db()->Acquire(ctx);
    Result<sql::Statement> row = lease.QueryOne(
        "SELECT derivative_type FROM image_derivations "
        "WHERE image_object_id = ? AND derivative_id = ? ORDER BY created_at LIMIT 1",
        object_id, derivative_id);
    if (!row) return row.error();
    derivative_type = row->ColumnText(0);
  }
  Result<store::ImageDerivative> derivative =
      store_.LoadDerivative(ctx, derivative_id, object_id, derivative_type);
  if (!derivative) return derivative.error();

  Result<classify::ClassificationProposal> proposal =
      classifyAndPersist(ctx, ingestion_id, *object, *derivative, patient_description);
  if (!proposal) return proposal.error();
  if (longitudinal_ != nullptr) {
    Result<std::string> target = longitudinal_->ProposeTarget(ctx, *object, *proposal);
    if (!target) return target.error();
  }
  return proposal;
}

}  // namespace corvane::clinicalimage::ingest
