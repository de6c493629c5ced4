// ImageStore::GenerateJPEGDerivative: converting, storing and recording one
// derivative of a stored original.

#include "clinicalimage/convert/byte_reader.h"
#include "clinicalimage/convert/image_header.h"
#include "clinicalimage/store/image_loaders.h"
#include "clinicalimage/store/image_store.h"
#include "clinicalimage/store/index_timestamp.h"
#include "clinicalimage/store/staging.h"
#include "clinicalimage/store/storage_key.h"
#include "clinicalimage/store/stored_file.h"
#include "core/json.h"
#include "core/quote.h"
#include "core/sha256.h"
#include "core/strings.h"

namespace corvane::clinicalimage::store {
namespace {

bool IsDerivativeType(std::string_view type) {
  return type == "normalized" || type == "preview" || type == "thumbnail";
}

Status RecordDerivation(const Context& ctx, sql::Database& db, const ImageDerivative& artifact,
                        std::string_view image_object_id, std::string_view derivative_type,
                        const convert::JPEGConversion& conversion,
                        const std::string& parameters_json, const Time& now,
                        const AlsoRecord<ImageDerivative>& also) {
  Result<sql::Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  Result<int64_t> inserted = tx->Execute(
      "INSERT INTO image_derivatives (id, content_sha256, media_type, byte_size, storage_key, "
      "width_pixels, height_pixels, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO NOTHING",
      artifact.id, artifact.content_sha256, artifact.media_type, artifact.byte_size,
      artifact.storage_key, artifact.width_pixels, artifact.height_pixels,
      IndexTimestamp(artifact.created_at));
  if (!inserted) return inserted.error();
  inserted = tx->Execute(
      "INSERT INTO image_derivations (image_object_id, derivative_id, derivative_type, "
      "tool_name, tool_version, parameters_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT DO NOTHING",
      image_object_id, artifact.id, derivative_type, conversion.tool_name, conversion.tool_version,
      parameters_json, IndexTimestamp(now));
  if (!inserted) return inserted.error();
  if (also) CORVANE_RETURN_IF_ERROR(also(*tx, artifact));
  return tx->Commit();
}

}  // namespace

Result<ImageDerivative> ImageStore::GenerateJPEGDerivative(
    const Context& ctx, std::string_view image_object_id, std::string_view derivative_type,
    const convert::JPEGConverter* converter, const AlsoRecord<ImageDerivative>& also) {
  if (converter == nullptr) return Error("JPEG converter is required");
  if (!IsDerivativeType(derivative_type)) {
    return Error("unsupported JPEG derivative type " + Quote(derivative_type));
  }
  Result<ImageObject> original = LoadImageObject(ctx, image_object_id);
  if (!original) return original.error();
  Result<std::string> source = ResolveStorageKey(original->storage_key);
  if (!source) return source.error();

  Result<convert::JPEGConversion> conversion = converter->ConvertToJPEG(ctx, *source);
  if (!conversion) return conversion.error();
  if (TrimSpace(conversion->tool_name).empty() || TrimSpace(conversion->tool_version).empty()) {
    return Error("converter name and version are required");
  }
  // Converters are trusted to convert, not to be right: check what came back.
  Result<convert::ImageHeader> header = convert::ReadImageHeader(conversion->data);
  if (!header || header->format != "jpeg" || header->width < 1 || header->height < 1) {
    return Error("converter output is not a valid JPEG");
  }

  // An original that is already a JPEG comes back unchanged. Comparing the
  // bytes with its stored file is cheaper than hashing them: when they are
  // the same, and the file is the one this run just installed, untouched,
  // the original's hash is theirs; otherwise they are hashed, which then
  // also verifies the file they equal.
  const std::string_view data = conversion->data;
  const bool same_as_original = static_cast<int64_t>(data.size()) == original->byte_size &&
                                static_cast<bool>(VerifyStoredBytes(*source, data));
  const std::string hash = same_as_original && fresh_.TakeUnchanged(original->storage_key, *source,
                                                                    original->content_sha256)
                               ? original->content_sha256
                               : Sha256Hex(data);
  const std::string parameters_json = json::Encode(conversion->parameters);
  const Time now = Now();

  ImageDerivative artifact;
  Result<ImageDerivative> known = LoadDerivativeArtifactByHash(ctx, *db_, hash);
  if (known) {
    Result<std::string> stored = ResolveStorageKey(known->storage_key);
    if (!stored) return stored.error();
    CORVANE_RETURN_IF_ERROR(VerifyStoredFile(*stored, known->content_sha256, known->byte_size));
    artifact = std::move(*known);
  } else if (known.error().Is(ErrorKind::kNoRows)) {
    artifact.id = "sha256:" + hash;
    artifact.content_sha256 = hash;
    artifact.media_type = "image/jpeg";
    artifact.byte_size = static_cast<int64_t>(conversion->data.size());
    artifact.storage_key = DerivativeStorageKey(derivative_type, hash);
    artifact.width_pixels = header->width;
    artifact.height_pixels = header->height;
    artifact.created_at = now;
    if (hash == original->content_sha256) {
      // The bytes of the original, but not what its stored file holds.
      if (!same_as_original) return Error("stored object verification failed");
      // Its stored file, flushed, read-only and just verified, gets the
      // derivative's name as a second link rather than a second copy.
      CORVANE_RETURN_IF_ERROR(LinkStoredFile(root_, *source, artifact.storage_key, data));
    } else {
      convert::StringByteReader reader(data);
      Result<StagedFile> staged = StageReader(ctx, StagingDir(), reader);
      if (!staged) return staged.error();
      StagedFileRemover remover(staged->path);
      // The new name is not read back: the bytes staged must be the bytes
      // named by the hash.
      if (staged->sha256 != hash) return Error("stored object verification failed");
      artifact.byte_size = staged->size;
      CORVANE_RETURN_IF_ERROR(
          InstallStaged(root_, staged->path, artifact.storage_key, hash, staged->size));
    }
  } else {
    return known.error();
  }

  CORVANE_RETURN_IF_ERROR(RecordDerivation(ctx, *db_, artifact, original->id, derivative_type,
                                           *conversion, parameters_json, now, also));
  return LoadDerivative(ctx, artifact.id, original->id, derivative_type);
}

}  // namespace corvane::clinicalimage::store
