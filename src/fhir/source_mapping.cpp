#include "fhir/store.h"
#include "fhir/version_append.h"
#include "journal/ledger/stored_time.h"

namespace corvane::fhir {

Result<std::optional<ResourceIdentity>> Store::SourceMapping(const Context& ctx,
                                                             std::string_view source_system,
                                                             std::string_view source_id) {
  sql::Lease lease = db_->Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT resource_type, logical_id FROM fhir_source_mappings "
      "WHERE source_system = ? AND source_id = ?",
      source_system, source_id);
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<ResourceIdentity>();
    return row.error();
  }
  return std::optional<ResourceIdentity>(ResourceIdentity{row->ColumnText(0), row->ColumnText(1)});
}

Status MapSourceRecord(sql::Lease& lease, std::string_view source_system,
                       std::string_view source_id, std::string_view resource_type,
                       std::string_view logical_id, const Time& now) {
  // Insert first, then read back: a mapping never changes, and a second
  // writer with another target sees the first one's row and fails.
  Result<int64_t> inserted = lease.Execute(
      "INSERT INTO fhir_source_mappings "
      "(source_system, source_id, resource_type, logical_id, created_at) VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (source_system, source_id) DO NOTHING",
      source_system, source_id, resource_type, logical_id, journal::ledger::StoredTime(now));
  if (!inserted) return inserted.error();

  Result<sql::Statement> row = lease.QueryOne(
      "SELECT resource_type, logical_id FROM fhir_source_mappings "
      "WHERE source_system = ? AND source_id = ?",
      source_system, source_id);
  if (!row) return row.error();
  if (row->ColumnText(0) == resource_type && row->ColumnText(1) == logical_id) return OkStatus();
  return Error("FHIR source mapping conflict for " + std::string(source_system) + "/" +
               std::string(source_id));
}

Status Store::SaveSourceMapping(const Context& ctx, std::string_view source_system,
                                std::string_view source_id, std::string_view resource_type,
                                std::string_view logical_id, const Time& now) {
  sql::Lease lease = db_->Acquire(ctx);
  return MapSourceRecord(lease, source_system, source_id, resource_type, logical_id, now);
}

}  // namespace corvane::fhir
