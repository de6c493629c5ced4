#include "clinicalimage/store/image_loaders.h"

#include <string>

#include "clinicalimage/store/index_timestamp.h"

namespace corvane::clinicalimage::store {
namespace {

// Columns 0..6 of an artifact row: id, hash, media type, size, key, width,
// height, then the creation time at `created_column`.
Result<ImageDerivative> ReadArtifact(const sql::Statement& row, int created_column) {
  ImageDerivative d;
  d.id = row.ColumnText(0);
  d.content_sha256 = row.ColumnText(1);
  d.media_type = row.ColumnText(2);
  d.byte_size = row.ColumnInt64(3);
  d.storage_key = row.ColumnText(4);
  d.width_pixels = static_cast<int>(row.ColumnInt64(5));
  d.height_pixels = static_cast<int>(row.ColumnInt64(6));
  Result<Time> created = ParseIndexTimestamp(row.ColumnText(created_column));
  if (!created) return created.error();
  d.created_at = *created;
  return d;
}

}  // namespace

Result<ImageObject> LoadImageObjectWhere(const Context& ctx, sql::Database& db,
                                         std::string_view column, std::string_view value) {
  // Column names cannot be bound, so each allowed one has its own fixed text.
  const char* sql = nullptr;
  if (column == "id") {
    sql =
        "SELECT id, content_sha256, media_type, byte_size, storage_key, original_filename, "
        "captured_at, imported_at FROM image_objects WHERE id = ?";
  } else if (column == "content_sha256") {
    sql =
        "SELECT id, content_sha256, media_type, byte_size, storage_key, original_filename, "
        "captured_at, imported_at FROM image_objects WHERE content_sha256 = ?";
  } else {
    return Error("unsupported image object lookup");
  }
  sql::Lease lease = db.Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(sql, value);
  if (!row) return row.error();
  ImageObject object;
  object.id = row->ColumnText(0);
  object.content_sha256 = row->ColumnText(1);
  object.media_type = row->ColumnText(2);
  object.byte_size = row->ColumnInt64(3);
  object.storage_key = row->ColumnText(4);
  object.original_filename = row->ColumnText(5);
  if (std::optional<std::string> captured = row->ColumnOptionalText(6)) {
    Result<Time> t = ParseIndexTimestamp(*captured);
    if (!t) return t.error();
    object.captured_at = *t;
  }
  Result<Time> imported = ParseIndexTimestamp(row->ColumnText(7));
  if (!imported) return imported.error();
  object.imported_at = *imported;
  return object;
}

Result<ImageObject> LoadImageObject(const Context& ctx, sql::Database& db, std::string_view id) {
  return LoadImageObjectWhere(ctx, db, "id", id);
}

Result<ImageObject> LoadImageObjectByHash(const Context& ctx, sql::Database& db,
                                          std::string_view sha256) {
  return LoadImageObjectWhere(ctx, db, "content_sha256", sha256);
}

Result<ImageDerivative> LoadDerivative(const Context& ctx, sql::Database& db, std::string_view id,
                                       std::string_view image_object_id,
                                       std::string_view derivative_type) {
  sql::Lease lease = db.Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT d.id, d.content_sha256, d.media_type, d.byte_size, d.storage_key, "
      "d.width_pixels, d.height_pixels, v.created_at, v.image_object_id, v.derivative_type "
      "FROM image_derivatives AS d JOIN image_derivations AS v ON v.derivative_id = d.id "
      "WHERE d.id = ? AND v.image_object_id = ? AND v.derivative_type = ?",
      id, image_object_id, derivative_type);
  if (!row) return row.error();
  Result<ImageDerivative> d = ReadArtifact(*row, 7);
  if (!d) return d.error();
  d->image_object_id = row->ColumnText(8);
  d->type = row->ColumnText(9);
  return d;
}

Result<ImageDerivative> LoadDerivativeArtifactByHash(const Context& ctx, sql::Database& db,
                                                     std::string_view sha256) {
  sql::Lease lease = db.Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT id, content_sha256, media_type, byte_size, storage_key, width_pixels, "
      "height_pixels, created_at FROM image_derivatives WHERE content_sha256 = ?",
      sha256);
  if (!row) return row.error();
  return ReadArtifact(*row, 7);
}

}  // namespace corvane::clinicalimage::store
