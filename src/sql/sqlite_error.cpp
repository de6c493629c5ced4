#include "sql/sqlite_error.h"

namespace corvane::sql {

Error SqliteError(sqlite3* db, int code) {
  ErrorKind kind = (code & 0xff) == SQLITE_CONSTRAINT ? ErrorKind::kConstraint : ErrorKind::kNone;
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return Error(message != nullptr ? message : sqlite3_errstr(code), kind);
}

Error NoRowsError() { return Error("sql: no rows in result set", ErrorKind::kNoRows); }

Error ClosedError() { return Error("sql: database is closed"); }

}  // namespace corvane::sql
