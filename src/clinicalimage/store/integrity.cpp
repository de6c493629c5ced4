/*
 * Runs the start-up health check of the image index on one leased connection. It reads the
 * integrity and foreign-key results, then the highest migration version and user_version, and
 * fails with all four values unless everything agrees.
 */
#include "clinicalimage/store/integrity.h"

#include "core/quote.h"
#include "sql/health.h"

namespace corvane::clinicalimage::store {

Status CheckIntegrity(const Context& ctx, sql::Database& db, IntegrityResult* result) {
  IntegrityResult local;
  IntegrityResult& out = result != nullptr ? *result : local;
  out = IntegrityResult();
  sql::Lease lease = db.Acquire(ctx);

  sql::Health health;
  Status read = sql::ReadHealth(lease, &health);
  // These are copied before the read status is checked, so the caller sees whatever the health
  // read got even when it failed.
  out.IntegrityMessage = health.IntegrityMessage;
  out.ForeignKeyViolations = health.ForeignKeyViolations;
  if (!read) return read.error();

  Result<sql::Statement> version =
      lease.QueryOne("SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
  if (!version) return version.error();
  out.SchemaVersion = version->ColumnInt64(0);

  Result<sql::Statement> user_version = lease.QueryOne("PRAGMA user_version");
  if (!user_version) return user_version.error();
  out.SQLiteUserVersion = user_version->ColumnInt64(0);

  if (out.IntegrityMessage == "ok" && out.ForeignKeyViolations == 0 &&
      out.SchemaVersion == out.SQLiteUserVersion) {
    return OkStatus();
  }
  return Error("database integrity failed: integrity=" + Quote(out.IntegrityMessage) +
               " foreign_keys=" + std::to_string(out.ForeignKeyViolations) +
               " migration_version=" + std::to_string(out.SchemaVersion) +
               " user_version=" + std::to_string(out.SQLiteUserVersion));
}

}  // namespace corvane::clinicalimage::store
