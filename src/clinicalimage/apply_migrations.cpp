#include "clinicalimage/apply_migrations.h"

#include "clinicalimage/migrations.h"
#include "sql/migration.h"

namespace corvane::clinicalimage {

Status ApplyMigrations(const Context& ctx, sql::Database& db) {
  Result<std::vector<sql::Migration>> migrations = Migrations();
  if (!migrations) return migrations.error();
  return sql::ApplyMigrations(ctx, db, *migrations);
}

}  // namespace corvane::clinicalimage
