// Ingestions that a crash stopped between consuming the inbox source and
// recording the image available.

#include <string>
#include <vector>

#include "clinicalimage/ingestion_pipeline.h"
#include "core/file.h"

namespace corvane::clinicalimage {

Result<int> IngestionPipeline::RecoverConsumed(const Context& ctx) {
  if (Store == nullptr || Store->db() == nullptr) {
    return Error("ingestion pipeline image store is required");
  }
  struct Interrupted {
    std::string id;
    std::string source_path;
    std::string object_id;
    std::string derivative_id;
  };
  std::vector<Interrupted> interrupted;
  {
    sql::Lease lease = Store->db()->Acquire(ctx);
    Result<sql::Statement> rows = lease.Prepare(
        "SELECT id, source_path, image_object_id, derivative_id FROM ingestions "
        "WHERE current_state = 'Indexed' ORDER BY rowid");
    if (!rows) return rows.error();
    for (;;) {
      Result<bool> more = rows->Step();
      if (!more) return more.error();
      if (!*more) break;
      interrupted.push_back(
          {rows->ColumnText(0), rows->ColumnText(1), rows->ColumnText(2), rows->ColumnText(3)});
    }
  }
  int recovered = 0;
  for (const Interrupted& ingestion : interrupted) {
    // Only the pipeline removes a source, and only once it is indexed; a
    // source still there was not consumed and is simply ingested again.
    Result<FileInfo> source = Lstat(ingestion.source_path);
    if (source || !source.error().Is(ErrorKind::kNotFound)) continue;
    CORVANE_RETURN_IF_ERROR(transition(ctx, ingestion.id, kStateAvailable, "success",
                                       json::Json{{"recovered_after_interruption", true}},
                                       ingestion.object_id, ingestion.derivative_id, ""));
    ++recovered;
  }
  return recovered;
}

}  // namespace corvane::clinicalimage
