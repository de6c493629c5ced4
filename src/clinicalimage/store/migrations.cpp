/*
 * Turns the compiled-in migration files into migrations through sql::LoadMigrations.
 */
#include "clinicalimage/store/migrations.h"

namespace corvane::clinicalimage::store {

Result<std::vector<sql::Migration>> Migrations() { return sql::LoadMigrations(MigrationFiles()); }

}  // namespace corvane::clinicalimage::store
