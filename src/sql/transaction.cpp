#include "sql/transaction.h"

#include <sqlite3.h>

#include <utility>

#include "sql/sqlite_error.h"

namespace corvane::sql {

Transaction::Transaction(Lease lease) : Lease(std::move(lease)) {}

Transaction::Transaction(Transaction&& other) noexcept
    : Lease(std::move(other)), finished_(std::exchange(other.finished_, true)) {}

Transaction::~Transaction() {
  // sqlite may already have rolled back by itself (after an I/O error, for
  // instance); then there is nothing left to undo.
  if (!finished_ && db() != nullptr && sqlite3_get_autocommit(db()) == 0) {
    sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

// Commit and rollback run without the lease's context: stopping either
// halfway helps nobody.
Status Transaction::Commit() {
  if (db() == nullptr) return ClosedError();
  if (finished_) return Error("sql: transaction has already been committed or rolled back");
  int code = sqlite3_exec(db(), "COMMIT", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) {
    Error error = SqliteError(db(), code);
    // A failed COMMIT may leave the transaction open (busy); the destructor
    // then rolls it back.
    finished_ = sqlite3_get_autocommit(db()) != 0;
    return error;
  }
  finished_ = true;
  return OkStatus();
}

Status Transaction::Rollback() {
  if (db() == nullptr) return ClosedError();
  if (finished_) return Error("sql: transaction has already been committed or rolled back");
  finished_ = true;
  if (sqlite3_get_autocommit(db()) != 0) return OkStatus();
  int code = sqlite3_exec(db(), "ROLLBACK", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return SqliteError(db(), code);
  return OkStatus();
}

}  // namespace corvane::sql
