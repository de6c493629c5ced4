/*
 * Writes the index rows for an imported original. RecordOriginal inserts the image_objects row and
 * its import provenance row in one immediate transaction, then runs the caller's extra step before
 * committing. RecordImportProvenance writes only a provenance row for content already stored, and
 * opens a transaction only when there is an extra step. Both go through one provenance helper that
 * differs only in marking duplicates.
 */
#include "clinicalimage/store/original_records.h"

#include <optional>
#include <string>

#include "clinicalimage/store/index_timestamp.h"
#include "core/json.h"
#include "core/random.h"
#include "core/strings.h"

namespace corvane::clinicalimage::store {
namespace {

// Blank or whitespace-only text becomes SQL NULL rather than an empty string; other text is kept
// untrimmed, so " x " stays " x ".
std::optional<std::string> NullWhenBlank(const std::string& text) {
  if (TrimSpace(text).empty()) return std::nullopt;
  return text;
}

Status InsertImportProvenance(sql::Lease& lease, const ImageObject& object,
                              const OriginalMetadata& metadata, const Time& recorded_at,
                              bool duplicate) {
  Result<std::string> id = RandomID();
  if (!id) return id.error();
  json::Json input = json::Json::object();  // keys come out sorted
  input["content_sha256"] = object.content_sha256;
  // The key appears only for duplicates, so a first import's input_json holds just the hash and
  // the file name.
  if (duplicate) input["duplicate_content"] = true;
  input["original_filename"] = metadata.original_filename;
  // Each row gets a fresh random id, so every call adds a provenance row; an empty actor_type is
  // recorded as "import".
  Result<int64_t> inserted = lease.Execute(
      "INSERT INTO provenance (id, entity_type, entity_id, activity_type, recorded_at, "
      "actor_type, actor_identifier, source_uri, tool_name, tool_version, model_name, "
      "model_version, input_json, output_json) "
      "VALUES (?, 'image_object', ?, 'import_original', ?, ?, ?, ?, 'Corvane ImageStore', '1', "
      "NULL, NULL, ?, '{}')",
      *id, object.id, IndexTimestamp(recorded_at),
      metadata.actor_type.empty() ? std::string("import") : metadata.actor_type,
      NullWhenBlank(metadata.actor_identifier), NullWhenBlank(metadata.source_uri),
      json::Encode(input));
  if (!inserted) return inserted.error();
  return OkStatus();
}

}  // namespace

Status RecordOriginal(const Context& ctx, sql::Database& db, const ImageObject& object,
                      const OriginalMetadata& metadata, const AlsoRecord<ImageObject>& also) {
  Result<sql::Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  // ON CONFLICT rather than OR IGNORE: only a same-key row is skipped, a
  // CHECK violation still fails.
  Result<int64_t> inserted = tx->Execute(
      "INSERT INTO image_objects (id, content_sha256, media_type, byte_size, storage_key, "
      "captured_at, captured_at_source, filesystem_modified_at, imported_at, original_filename) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
      object.id, object.content_sha256, object.media_type, object.byte_size, object.storage_key,
      IndexTimestamp(object.captured_at), NullWhenBlank(metadata.captured_at_source),
      IndexTimestamp(metadata.filesystem_modified_at), IndexTimestamp(object.imported_at),
      object.original_filename);
  if (!inserted) return inserted.error();
  // When the image row already existed, the insert changes nothing, but a provenance row is still
  // added, dated object.imported_at.
  CORVANE_RETURN_IF_ERROR(
      InsertImportProvenance(*tx, object, metadata, object.imported_at, /*duplicate=*/false));
  if (also) CORVANE_RETURN_IF_ERROR(also(*tx, object));
  return tx->Commit();
}

Status RecordImportProvenance(const Context& ctx, sql::Database& db, const ImageObject& object,
                              const OriginalMetadata& metadata, const Time& recorded_at,
                              const AlsoRecord<ImageObject>& also) {
  // Without an extra step the single insert needs no transaction; with one, both writes commit or
  // neither does.
  if (!also) {
    sql::Lease lease = db.Acquire(ctx);
    return InsertImportProvenance(lease, object, metadata, recorded_at, /*duplicate=*/true);
  }
  Result<sql::Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  CORVANE_RETURN_IF_ERROR(
      InsertImportProvenance(*tx, object, metadata, recorded_at, /*duplicate=*/true));
  CORVANE_RETURN_IF_ERROR(also(*tx, object));
  return tx->Commit();
}

}  // namespace corvane::clinicalimage::store
