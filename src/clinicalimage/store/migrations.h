#ifndef CORVANE_CLINICALIMAGE_STORE_MIGRATIONS_H_
#define CORVANE_CLINICALIMAGE_STORE_MIGRATIONS_H_

#include <span>
#include <vector>

#include "core/result.h"
#include "sql/migration.h"

namespace corvane::clinicalimage::store {

// The index's migrations/*.sql, compiled in at build time.
std::span<const sql::MigrationFile> MigrationFiles();

// Those scripts, ordered by version.
Result<std::vector<sql::Migration>> Migrations();

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_MIGRATIONS_H_
