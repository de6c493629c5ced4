#include "fhir/store.h"

#include <utility>

#include "core/quote.h"
#include "fhir/store_migrations.h"
#include "fhir/store_recoding.h"
#include "sql/health.h"
#include "sql/store.h"

namespace corvane::fhir {
namespace {

// For a store from before schema_migrations. Step 1 adds projection_id to a
// versions table made without it; an empty file, or a store made with the
// column, has nothing for it to do and starts at step 2, whose statements
// create only what is missing (as every open did before).
Result<int64_t> ExistingVersion(sql::Lease& lease) {
  Result<sql::Statement> row = lease.QueryOne(
      "SELECT COUNT(*), COALESCE(SUM(name = 'projection_id'), 0) "
      "FROM pragma_table_info('fhir_resource_versions')");
  if (!row) return row.error();
  const bool lacks_projection_id = row->ColumnInt64(0) > 0 && row->ColumnInt64(1) == 0;
  return lacks_projection_id ? 0 : 1;
}

}  // namespace

Store::Store(std::unique_ptr<sql::Database> db) : db_(std::move(db)) {}

Status Store::Close() { return db_->Close(); }

Status Store::Verify(const Context& ctx, IntegrityResult* result) {
  IntegrityResult local;
  IntegrityResult& out = result != nullptr ? *result : local;
  out = IntegrityResult();
  sql::Lease lease = db_->Acquire(ctx);

  Result<sql::Statement> version =
      lease.QueryOne("SELECT COALESCE(MAX(version), 0) FROM fhir_schema_version");
  if (!version) return version.error();
  out.SchemaVersion = version->ColumnInt64(0);

  sql::Health health;
  Status read = sql::ReadHealth(lease, &health);
  out.IntegrityMessage = health.IntegrityMessage;
  out.ForeignKeyViolations = health.ForeignKeyViolations;
  if (!read) return read.error();

  if (out.SchemaVersion == kSchemaVersion && out.IntegrityMessage == "ok" &&
      out.ForeignKeyViolations == 0) {
    return OkStatus();
  }
  return Error("FHIR store integrity failed: schema=" + std::to_string(out.SchemaVersion) +
               " integrity=" + Quote(out.IntegrityMessage) +
               " foreign_keys=" + std::to_string(out.ForeignKeyViolations));
}

Result<std::unique_ptr<Store>> OpenStore(const std::string& path) {
  sql::StoreOptions options;
  options.migrations = StoreMigrationFiles();
  options.adopted = ExistingVersion;
  // sql::Database is a single connection by construction.
  Result<std::unique_ptr<sql::Database>> db = sql::OpenStore(Context::Background(), path, options);
  if (!db) return db.error();
  // Resources written before today's codings gain them as new versions.
  if (Result<int> recoded = AddStoredVitalSignCodings(Context::Background(), **db, Now());
      !recoded) {
    (void)(*db)->Close();
    return recoded.error().Wrap("add standard codings to stored resources");
  }
  return std::unique_ptr<Store>(new Store(std::move(*db)));
}

}  // namespace corvane::fhir
