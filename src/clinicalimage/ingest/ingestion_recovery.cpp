// Ingestions that a kill left open, ended at the next start.

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "clinicalimage/ingest/ingestion_pipeline.h"
#include "clinicalimage/store/index_timestamp.h"
#include "clinicalimage/store/stored_file.h"
#include "core/file.h"
#include "core/file_time.h"
#include "core/path.h"

namespace corvane::clinicalimage::ingest {
namespace {

constexpr const char kInterrupted[] =
    "interrupted before the photo was indexed; it stays in the Inbox and is tried again";

struct OpenIngestion {
  std::string id;
  std::string state;
  std::string source_path;
  int64_t source_size = 0;
  std::string source_modified_at;
  std::string object_id;
  std::string derivative_id;
  std::string object_sha256;
  int64_t object_size = 0;
};

Result<std::vector<OpenIngestion>> LoadOpen(const Context& ctx, sql::Database& db) {
  sql::Lease lease = db.Acquire(ctx);
  Result<sql::Statement> rows = lease.Prepare(
      "SELECT i.id, i.current_state, i.source_path, i.source_size, i.source_modified_at, "
      "COALESCE(i.image_object_id, ''), COALESCE(i.derivative_id, ''), "
      "COALESCE(o.content_sha256, ''), COALESCE(o.byte_size, 0) "
      "FROM ingestions AS i LEFT JOIN image_objects AS o ON o.id = i.image_object_id "
      "WHERE i.current_state NOT IN ('AvailableForConsultation', 'Failed') ORDER BY i.rowid");
  if (!rows) return rows.error();
  std::vector<OpenIngestion> open;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) {
    open.push_back({row.ColumnText(0), row.ColumnText(1), row.ColumnText(2), row.ColumnInt64(3),
                    row.ColumnText(4), row.ColumnText(5), row.ColumnText(6), row.ColumnText(7),
                    row.ColumnInt64(8)});
  }));
  return open;
}

// Whether the inbox still holds the photo this ingestion stored: the size
// and time it was detected with, and the stored bytes.
bool StillHoldsStoredPhoto(const OpenIngestion& ingestion) {
  Result<FileInfo> source = Stat(ingestion.source_path);
  if (!source || !source->is_regular || source->size != ingestion.source_size) return false;
  if (store::IndexTimestamp(ModifiedTime(*source)) != ingestion.source_modified_at) return false;
  return static_cast<bool>(store::VerifyStoredFile(ingestion.source_path, ingestion.object_sha256,
                                                   ingestion.object_size));
}

}  // namespace

Result<int> IngestionPipeline::RecoverInterrupted(const Context& ctx) {
  Result<std::vector<OpenIngestion>> open = LoadOpen(ctx, *store_.db());
  if (!open) return open.error();
  int recovered = 0;
  for (const OpenIngestion& ingestion : *open) {
    if (ingestion.state != kStateIndexed) {
      CORVANE_RETURN_IF_ERROR(transition(ctx, ingestion.id, kStateFailed, "failure",
                                         json::Json{{"error", kInterrupted}}, "", "",
                                         kInterrupted));
      continue;
    }
    // Only the pipeline removes a source, and only once it is indexed. A
    // source still there is removed now unless it is another photo by now.
    if (validateInboxPath(inbox_dir_, ingestion.source_path) && StillHoldsStoredPhoto(ingestion)) {
      if (::unlink(ingestion.source_path.c_str()) != 0 && errno != ENOENT) {
        return PathError("consume Inbox source after verified indexing", ingestion.source_path,
                         errno);
      }
      (void)SyncDir(path::Dir(ingestion.source_path));
    }
    CORVANE_RETURN_IF_ERROR(transition(ctx, ingestion.id, kStateAvailable, "success",
                                       json::Json{{"recovered_after_interruption", true}},
                                       ingestion.object_id, ingestion.derivative_id, ""));
    ++recovered;
  }
  return recovered;
}

}  // namespace corvane::clinicalimage::ingest
