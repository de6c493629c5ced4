#include "clinicalimage/migrations.h"

namespace corvane::clinicalimage {

Result<std::vector<sql::Migration>> Migrations() { return sql::LoadMigrations(MigrationFiles()); }

}  // namespace corvane::clinicalimage
