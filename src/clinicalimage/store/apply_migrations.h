#ifndef CORVANE_CLINICALIMAGE_STORE_APPLY_MIGRATIONS_H_
#define CORVANE_CLINICALIMAGE_STORE_APPLY_MIGRATIONS_H_

#include "core/context.h"
#include "core/result.h"
#include "sql/database.h"

namespace corvane::clinicalimage::store {

// Brings the index to the newest compiled-in schema (sql::ApplyMigrations).
// Open already does; the store calls it again for an index handed to it.
Status ApplyMigrations(const Context& ctx, sql::Database& db);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_APPLY_MIGRATIONS_H_
