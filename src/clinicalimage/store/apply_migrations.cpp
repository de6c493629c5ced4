#include "clinicalimage/store/apply_migrations.h"

#include "clinicalimage/store/migrations.h"
#include "sql/migration.h"

namespace corvane::clinicalimage::store {

Status ApplyMigrations(const Context& ctx, sql::Database& db) {
  Result<std::vector<sql::Migration>> migrations = Migrations();
  if (!migrations) return migrations.error();
  return sql::ApplyMigrations(ctx, db, *migrations);
}

}  // namespace corvane::clinicalimage::store
