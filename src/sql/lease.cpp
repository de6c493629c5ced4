#include "sql/lease.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "sql/interrupt.h"
#include "sql/sqlite_error.h"
#include "sql/statement_cache.h"

namespace corvane::sql {

Lease::Lease(sqlite3* db, std::unique_lock<std::mutex> lock, std::optional<Context> ctx,
             std::shared_ptr<StatementCache> statements)
    : db_(db), lock_(std::move(lock)), ctx_(std::move(ctx)), statements_(std::move(statements)) {}

Lease::Lease(Lease&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      lock_(std::move(other.lock_)),
      ctx_(std::move(other.ctx_)),
      statements_(std::move(other.statements_)) {}

Error Lease::NoRows() { return NoRowsError(); }

Result<Statement> Lease::Prepare(std::string_view sql) {
  if (db_ == nullptr) return ClosedError();
  if (statements_ != nullptr) {
    // Only whole, single statements are kept, so a kept one needs no check.
    if (sqlite3_stmt* kept = statements_->Take(sql)) return Statement(db_, kept, ctx_, statements_);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int code =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                         statements_ != nullptr ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (code != SQLITE_OK) return SqliteError(db_, code);
  if (stmt == nullptr) return Error("sql: empty statement");

  // A second statement would be silently ignored; refuse it instead (and
  // never keep the first, whatever its text).
  size_t rest = sql.size() - static_cast<size_t>(tail - sql.data());
  if (rest > 0) {
    sqlite3_stmt* extra = nullptr;
    code = sqlite3_prepare_v2(db_, tail, static_cast<int>(rest), &extra, nullptr);
    sqlite3_finalize(extra);
    if (code != SQLITE_OK || extra != nullptr) {
      Error error = code != SQLITE_OK ? SqliteError(db_, code)
                                      : Error("sql: Prepare takes a single statement");
      sqlite3_finalize(stmt);
      return error;
    }
  }
  return Statement(db_, stmt, ctx_, statements_);
}

Status Lease::Exec(std::string_view sql) {
  if (db_ == nullptr) return ClosedError();
  if (ctx_) {
    if (auto err = ctx_->Err()) return *err;
  }
  std::string text(sql);  // sqlite3_exec wants a terminated string
  InterruptScope scope(db_, ctx_ ? &*ctx_ : nullptr);
  int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) return OkStatus();
  if (scope.cause()) return *scope.cause();
  return SqliteError(db_, code);
}

int64_t Lease::LastInsertRowId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

}  // namespace corvane::sql
