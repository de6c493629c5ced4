#ifndef CORVANE_CLINICALIMAGE_STORE_IMAGE_LOADERS_H_
#define CORVANE_CLINICALIMAGE_STORE_IMAGE_LOADERS_H_

#include <string_view>

#include "clinicalimage/store/image_records.h"
#include "core/context.h"
#include "core/result.h"
#include "sql/database.h"

namespace corvane::clinicalimage::store {

// Index reads of the store. A missing row is the database's no-rows error
// (kind ErrorKind::kNoRows), so callers can tell "not found" from failure.

// column is "id" or "content_sha256"; anything else fails with
// "unsupported image object lookup".
Result<ImageObject> LoadImageObjectWhere(const Context& ctx, sql::Database& db,
                                         std::string_view column, std::string_view value);
Result<ImageObject> LoadImageObject(const Context& ctx, sql::Database& db, std::string_view id);
Result<ImageObject> LoadImageObjectByHash(const Context& ctx, sql::Database& db,
                                          std::string_view sha256);

// The artifact `id` as derived from `image_object_id` with `derivative_type`.
Result<ImageDerivative> LoadDerivative(const Context& ctx, sql::Database& db, std::string_view id,
                                       std::string_view image_object_id,
                                       std::string_view derivative_type);

// The artifact with that content hash, whatever produced it.
Result<ImageDerivative> LoadDerivativeArtifactByHash(const Context& ctx, sql::Database& db,
                                                     std::string_view sha256);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_IMAGE_LOADERS_H_
