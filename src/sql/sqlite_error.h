#ifndef CORVANE_SQL_SQLITE_ERROR_H_
#define CORVANE_SQL_SQLITE_ERROR_H_

#include <sqlite3.h>

#include "core/error.h"

namespace corvane::sql {

// The error of a failed sqlite3 call: sqlite's own message, with kConstraint
// for constraint violations. `db` must be held under the same lease as the
// failing call, or the message may belong to another thread's statement.
Error SqliteError(sqlite3* db, int code);

// "sql: no rows in result set", of kind kNoRows.
Error NoRowsError();

// Returned by every operation on a lease of a closed database.
Error ClosedError();

}  // namespace corvane::sql

#endif  // CORVANE_SQL_SQLITE_ERROR_H_
