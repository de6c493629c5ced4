#include "fhir/store.h"

#include <utility>

#include "core/file.h"
#include "core/path.h"
#include "core/quote.h"
#include "fhir/store_schema.h"
#include "journal/ledger/stored_time.h"
#include "sql/health.h"

namespace corvane::fhir {
namespace {

// One batch, before any transaction: foreign_keys is a no-op inside one.
constexpr std::string_view kPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";

Result<bool> hasColumn(sql::Lease& lease, std::string_view table_info_sql,
                       std::string_view column) {
  Result<sql::Statement> stmt = lease.Prepare(table_info_sql);
  if (!stmt) return stmt.error();
  while (true) {
    Result<bool> row = stmt->Step();
    if (!row) return row.error();
    if (!*row) return false;
    // table_info rows: cid, name, type, notnull, dflt_value, pk.
    if (stmt->ColumnText(1) == column) return true;
  }
}

}  // namespace

Store::Store(std::unique_ptr<sql::Database> db) : db_(std::move(db)) {}

Status Store::requireDB() const {
  if (db_ == nullptr) return Error("FHIR store database is required");
  return OkStatus();
}

Status Store::Initialize(const Context& ctx) {
  CORVANE_RETURN_IF_ERROR(requireDB());
  {
    sql::Lease lease = db_->Acquire(ctx);
    CORVANE_RETURN_IF_ERROR(lease.Exec(kPragmas));
  }
  Result<sql::Transaction> tx = db_->BeginImmediate(ctx);
  if (!tx) return tx.error();
  for (std::string_view statement : kStoreSchema) {
    Status created = tx->Exec(statement);
    if (!created) return created.error().Wrap("initialize FHIR store");
  }
  Result<bool> has_projection_id =
      hasColumn(*tx, "PRAGMA table_info(fhir_resource_versions)", kProjectionIDColumn);
  if (!has_projection_id) return has_projection_id.error();
  if (!*has_projection_id) {
    Status added = tx->Exec(kAddProjectionIDColumn);
    if (!added) return added.error().Wrap("migrate FHIR projection identity");
  }
  CORVANE_RETURN_IF_ERROR(tx->Exec(kProjectionIDIndex));
  // The first open under this version keeps its time.
  Result<int64_t> offered =
      tx->Execute("INSERT OR IGNORE INTO fhir_schema_version (version, applied_at) VALUES (?, ?)",
                  kSchemaVersion, journal::ledger::StoredTime(Now()));
  if (!offered) return offered.error();
  return tx->Commit();
}

Status Store::Close() {
  if (db_ == nullptr) return OkStatus();
  return db_->Close();
}

Status Store::Verify(const Context& ctx, IntegrityResult* result) {
  IntegrityResult local;
  IntegrityResult& out = result != nullptr ? *result : local;
  out = IntegrityResult();
  CORVANE_RETURN_IF_ERROR(requireDB());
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
  CORVANE_RETURN_IF_ERROR(MkdirAll(path::Dir(path), 0700));
  // sql::Database is a single connection by construction.
  Result<std::unique_ptr<sql::Database>> db = sql::Database::Open(path);
  if (!db) return db.error();
  auto store = std::make_unique<Store>(std::move(*db));
  Status ready = store->Initialize(Context::Background());
  if (!ready) {
    (void)store->Close();
    return ready.error();
  }
  return store;
}

}  // namespace corvane::fhir
