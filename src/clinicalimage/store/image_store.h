#ifndef CORVANE_CLINICALIMAGE_STORE_IMAGE_STORE_H_
#define CORVANE_CLINICALIMAGE_STORE_IMAGE_STORE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "clinicalimage/convert/converter.h"
#include "clinicalimage/store/fresh_files.h"
#include "clinicalimage/store/image_records.h"
#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "sql/database.h"

namespace corvane::clinicalimage::store {

// The content-addressed store of clinical photos and their JPEG derivatives.
// Files are named by the SHA-256 of their bytes under Originals, Derivatives
// and Thumbnails, written once through .staging (hashed as they are
// written), flushed, made read-only and hard-linked into place, where a name
// left by an earlier run is verified; they are never changed or removed.
// The index records them only after that.
//
// The store has no lock of its own: distinct contents never share a path,
// and the same content written twice at once meets an existing link and
// conflict-ignoring inserts.
class ImageStore {
 public:
  // Opens the store at `root` over the image index `db` (shared, not owned,
  // already migrated by store::Open): creates the store's folders (0700),
  // removes what an interrupted run left in staging and checks the index.
  // Meant for start-up, before any import. `now` defaults to the system
  // clock. Fails with "image store root is required" when root is blank.
  static Result<std::unique_ptr<ImageStore>> Open(const Context& ctx, std::string root,
                                                  sql::Database& db, NowFn now = nullptr);

  // Copies the file at source_path into the store (it is only read), or
  // recognises its content as already stored: then the stored file is
  // verified, a duplicate provenance row is added and the first import's
  // object is returned unchanged.
  //
  // `check`, when given, judges the copy that was read before anything is
  // recorded or installed; its error fails the import. The pipeline uses it
  // to refuse a photo whose copy into the inbox is not complete: the bytes
  // judged are the bytes stored, whatever the source does meanwhile.
  //
  // `also`, when given, writes the caller's own record of the outcome in
  // the transaction that records the import (the object, or the duplicate's
  // provenance row), so both are flushed to disk by one commit; its error
  // rolls the store's rows back too and fails the import.
  using StagedCheck = std::function<Status(const std::string& staged_path)>;
  Result<ImageObject> ImportOriginal(const Context& ctx, const std::string& source_path,
                                     const OriginalMetadata& metadata,
                                     const StagedCheck& check = nullptr,
                                     const AlsoRecord<ImageObject>& also = nullptr);

  // Converts the stored original to JPEG and stores and records the result.
  // Identical JPEG bytes are stored once and linked to every original and
  // type that produced them. derivative_type is "normalized", "preview" or
  // "thumbnail". `also` is written in the transaction that records the
  // derivation, as for ImportOriginal; it is given the stored artifact.
  Result<ImageDerivative> GenerateJPEGDerivative(const Context& ctx,
                                                 std::string_view image_object_id,
                                                 std::string_view derivative_type,
                                                 const convert::JPEGConverter* converter,
                                                 const AlsoRecord<ImageDerivative>& also = nullptr);

  // The path of a storage key under the root; keys that leave the root are
  // refused.
  Result<std::string> ResolveStorageKey(std::string_view storage_key) const;

  // Index reads; a missing row has kind ErrorKind::kNoRows.
  Result<ImageObject> LoadImageObject(const Context& ctx, std::string_view id) const;
  Result<ImageObject> LoadImageObjectByHash(const Context& ctx, std::string_view sha256) const;
  Result<ImageDerivative> LoadDerivative(const Context& ctx, std::string_view id,
                                         std::string_view image_object_id,
                                         std::string_view derivative_type) const;

  // The store's clock, in UTC.
  Time Now() const;

  const std::string& root() const { return root_; }
  // The image index the store records into.
  sql::Database* db() const { return db_; }

 private:
  ImageStore(std::string root, sql::Database& db, NowFn now)
      : root_(std::move(root)), db_(&db), now_(std::move(now)) {}

  std::string StagingDir() const;
  Status RemoveStagingLeftovers() const;

  std::string root_;
  sql::Database* db_;
  NowFn now_;
  FreshFiles fresh_;  // originals installed in this run, for their derivative
};

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_IMAGE_STORE_H_
