#include "clinicalimage/store/image_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "clinicalimage/convert/byte_reader.h"
#include "clinicalimage/store/image_loaders.h"
#include "clinicalimage/store/integrity.h"
#include "clinicalimage/store/original_records.h"
#include "clinicalimage/store/staging.h"
#include "clinicalimage/store/storage_key.h"
#include "clinicalimage/store/stored_extension.h"
#include "clinicalimage/store/stored_file.h"
#include "core/file.h"
#include "core/path.h"
#include "core/strings.h"

namespace corvane::clinicalimage::store {

Result<std::unique_ptr<ImageStore>> ImageStore::Open(const Context& ctx, std::string root,
                                                     sql::Database& db, NowFn now) {
  if (TrimSpace(root).empty()) return Error("image store root is required");
  std::unique_ptr<ImageStore> store(new ImageStore(std::move(root), db, std::move(now)));
  for (const char* folder : {"Originals", "Derivatives", "Thumbnails", ".staging"}) {
    CORVANE_RETURN_IF_ERROR(MkdirAllSynced(path::Join({store->root_, folder}), 0700));
  }
  CORVANE_RETURN_IF_ERROR(store->RemoveStagingLeftovers());
  CORVANE_RETURN_IF_ERROR(CheckIntegrity(ctx, db, nullptr));
  return store;
}

Result<ImageObject> ImageStore::ImportOriginal(const Context& ctx, const std::string& source_path,
                                               const OriginalMetadata& metadata,
                                               const StagedCheck& check,
                                               const AlsoRecord<ImageObject>& also) {
  if (std::optional<Error> err = ctx.Err()) return *err;
  Result<FileInfo> info = Stat(source_path);
  if (!info) return info.error();
  if (!info->is_regular) return Error("source is not a regular file");

  OriginalMetadata effective = metadata;
  if (TrimSpace(metadata.original_filename).empty()) {
    effective.original_filename = path::Base(source_path);
  }

  Result<File> source = File::Open(source_path, O_RDONLY | O_CLOEXEC);
  if (!source) return source.error();
  convert::FileByteReader reader(std::move(*source));
  Result<StagedFile> staged = StageReader(ctx, StagingDir(), reader);
  if (!staged) return staged.error();
  StagedFileRemover remover(staged->path);
  if (check) CORVANE_RETURN_IF_ERROR(check(staged->path));

  Result<ImageObject> existing = LoadImageObjectByHash(ctx, staged->sha256);
  if (existing) {
    // Known content: prove the stored copy is intact; it is never replaced.
    Result<std::string> stored = ResolveStorageKey(existing->storage_key);
    if (!stored) return stored.error();
    CORVANE_RETURN_IF_ERROR(
        VerifyStoredFile(*stored, existing->content_sha256, existing->byte_size));
    CORVANE_RETURN_IF_ERROR(RecordImportProvenance(ctx, *db_, *existing, effective, Now(), also));
    return existing;
  }
  if (!existing.error().Is(ErrorKind::kNoRows)) return existing.error();

  ImageObject object;
  object.id = "sha256:" + staged->sha256;
  object.content_sha256 = staged->sha256;
  object.media_type = TrimSpace(metadata.media_type);
  if (object.media_type.empty()) object.media_type = staged->media_type;
  object.byte_size = staged->size;
  object.storage_key = OriginalStorageKey(
      staged->sha256, StoredExtension(effective.original_filename, object.media_type));
  object.original_filename = effective.original_filename;
  object.captured_at = metadata.captured_at;
  object.imported_at = Now();

  bool created = false;
  CORVANE_RETURN_IF_ERROR(InstallStaged(root_, staged->path, object.storage_key, staged->sha256,
                                        staged->size, &created));
  if (created) {
    Result<std::string> installed = ResolveStorageKey(object.storage_key);
    if (installed) fresh_.Remember(object.storage_key, *installed, object.content_sha256);
  }
  CORVANE_RETURN_IF_ERROR(RecordOriginal(ctx, *db_, object, effective, also));
  return LoadImageObject(ctx, object.id);
}

Result<std::string> ImageStore::ResolveStorageKey(std::string_view storage_key) const {
  return clinicalimage::store::ResolveStorageKey(root_, storage_key);
}

Result<ImageObject> ImageStore::LoadImageObject(const Context& ctx, std::string_view id) const {
  return clinicalimage::store::LoadImageObject(ctx, *db_, id);
}

Result<ImageObject> ImageStore::LoadImageObjectByHash(const Context& ctx,
                                                      std::string_view sha256) const {
  return clinicalimage::store::LoadImageObjectByHash(ctx, *db_, sha256);
}

Result<ImageDerivative> ImageStore::LoadDerivative(const Context& ctx, std::string_view id,
                                                   std::string_view image_object_id,
                                                   std::string_view derivative_type) const {
  return clinicalimage::store::LoadDerivative(ctx, *db_, id, image_object_id, derivative_type);
}

Time ImageStore::Now() const { return NowOr(now_).UTC(); }

// Staged files belong to the import or derivation that made it; one that
// outlived its run was cut short by a kill. Its content is either installed
// already (a stored file is a separate link) or still in its source.
Status ImageStore::RemoveStagingLeftovers() const {
  const std::string staging = StagingDir();
  Result<std::vector<std::string>> names = ReadDirNames(staging);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    const std::string leftover = path::Join({staging, name});
    Result<FileInfo> info = Lstat(leftover);
    if (!info || info->is_dir) continue;
    if (::unlink(leftover.c_str()) != 0 && errno != ENOENT) {
      return PathError("remove staging leftover", leftover, errno);
    }
  }
  return OkStatus();
}

std::string ImageStore::StagingDir() const { return path::Join({root_, ".staging"}); }

}  // namespace corvane::clinicalimage::store
