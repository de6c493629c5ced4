#ifndef CORVANE_CLINICALIMAGE_APPLY_MIGRATIONS_H_
#define CORVANE_CLINICALIMAGE_APPLY_MIGRATIONS_H_

#include <vector>

#include "clinicalimage/migrations.h"
#include "core/context.h"
#include "core/result.h"
#include "sql/database.h"

namespace corvane::clinicalimage {

// Brings the index to the newest compiled-in schema.
Status ApplyMigrations(const Context& ctx, sql::Database& db);

// Applies `migrations` (ordered by version) that schema_migrations does not
// record yet, each in one transaction with its bookkeeping row. A recorded
// version whose name or checksum differs stops the run with "migration %d
// does not match applied name or checksum"; a failing script with "apply
// %s: <cause>", leaving the earlier ones applied. Versions recorded but not
// in `migrations` are ignored.
Status ApplyMigrations(const Context& ctx, sql::Database& db,
                       const std::vector<Migration>& migrations);

}  // namespace corvane::clinicalimage

#endif  // CORVANE_CLINICALIMAGE_APPLY_MIGRATIONS_H_
