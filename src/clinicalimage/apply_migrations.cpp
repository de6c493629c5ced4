#include "clinicalimage/apply_migrations.h"

#include <optional>
#include <string>
#include <string_view>

namespace corvane::clinicalimage {
namespace {

constexpr std::string_view kCreateBookkeeping =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    " version INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " checksum_sha256 TEXT NOT NULL CHECK (length(checksum_sha256) = 64),"
    " applied_at TEXT NOT NULL)";

struct AppliedRow {
  std::string name;
  std::string checksum;
};

Result<std::optional<AppliedRow>> FindApplied(const Context& ctx, sql::Database& db,
                                              int64_t version) {
  sql::Lease lease = db.Acquire(ctx);
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT name, checksum_sha256 FROM schema_migrations WHERE version = ?", version);
  if (!row) {
    if (row.error().Is(ErrorKind::kNoRows)) return std::optional<AppliedRow>();
    return row.error();
  }
  return std::optional<AppliedRow>(AppliedRow{row->ColumnText(0), row->ColumnText(1)});
}

// The script, its user_version and its bookkeeping row commit together or
// not at all.
Status Apply(const Context& ctx, sql::Database& db, const Migration& migration,
             const std::string& checksum) {
  Result<sql::Transaction> tx = db.BeginImmediate(ctx);
  if (!tx) return tx.error();
  Status ran = tx->Exec(migration.SQL);
  if (!ran) {
    (void)tx->Rollback();
    return ran.error().Wrap("apply " + migration.Name);
  }
  Result<int64_t> recorded = tx->Execute(
      "INSERT INTO schema_migrations (version, name, checksum_sha256, applied_at) "
      "VALUES (?, ?, ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      migration.Version, migration.Name, checksum);
  if (!recorded) {
    (void)tx->Rollback();
    return recorded.error();
  }
  return tx->Commit();
}

Status CreateBookkeeping(const Context& ctx, sql::Database& db) {
  sql::Lease lease = db.Acquire(ctx);
  return lease.Exec(kCreateBookkeeping);
}

Status ApplyEach(const Context& ctx, sql::Database& db, const std::vector<Migration>& migrations) {
  for (const Migration& migration : migrations) {
    std::string checksum = migrationChecksum(migration.SQL);
    Result<std::optional<AppliedRow>> applied = FindApplied(ctx, db, migration.Version);
    if (!applied) return applied.error();
    if (*applied) {
      if ((*applied)->name != migration.Name || (*applied)->checksum != checksum) {
        return Error("migration " + std::to_string(migration.Version) +
                     " does not match applied name or checksum");
      }
      continue;
    }
    CORVANE_RETURN_IF_ERROR(Apply(ctx, db, migration, checksum));
  }
  return OkStatus();
}

}  // namespace

Status ApplyMigrations(const Context& ctx, sql::Database& db) {
  CORVANE_RETURN_IF_ERROR(CreateBookkeeping(ctx, db));
  Result<std::vector<Migration>> migrations = Migrations();
  if (!migrations) return migrations.error();
  return ApplyEach(ctx, db, *migrations);
}

Status ApplyMigrations(const Context& ctx, sql::Database& db,
                       const std::vector<Migration>& migrations) {
  CORVANE_RETURN_IF_ERROR(CreateBookkeeping(ctx, db));
  return ApplyEach(ctx, db, migrations);
}

}  // namespace corvane::clinicalimage
