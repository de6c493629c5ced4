#ifndef CORVANE_CLINICALIMAGE_STORE_INTEGRITY_H_
#define CORVANE_CLINICALIMAGE_STORE_INTEGRITY_H_

#include <cstdint>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "sql/database.h"

namespace corvane::clinicalimage::store {

// What the start-up check of the image index found.
struct IntegrityResult {
  int64_t ForeignKeyViolations = 0;  // rows of the foreign-key check
  std::string IntegrityMessage;      // first row of the integrity check, "ok" when healthy
  int64_t SchemaVersion = 0;         // highest version in schema_migrations, 0 when empty
  int64_t SQLiteUserVersion = 0;     // the database's user_version
};

// Fills *result (when not null) as far as the queries get; a query error is
// returned as is. Healthy is integrity "ok", no foreign-key violation and the
// recorded schema version equal to user_version; otherwise "database
// integrity failed: integrity=%q foreign_keys=%d migration_version=%d
// user_version=%d".
Status CheckIntegrity(const Context& ctx, sql::Database& db, IntegrityResult* result);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_INTEGRITY_H_
