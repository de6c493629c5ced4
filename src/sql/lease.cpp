#include "sql/lease.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "sql/interrupt.h"
#include "sql/sqlite_error.h"

namespace corvane::sql {

Lease::Lease(sqlite3* db, std::unique_lock<std::mutex> lock, std::optional<Context> ctx)
    : db_(db), lock_(std::move(lock)), ctx_(std::move(ctx)) {}

Lease::Lease(Lease&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      lock_(std::move(other.lock_)),
      ctx_(std::move(other.ctx_)) {}

Error Lease::NoRows() { return NoRowsError(); }

Result<Statement> Lease::Prepare(std::string_view sql) {
  if (db_ == nullptr) return ClosedError();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (code != SQLITE_OK) return SqliteError(db_, code);
  if (stmt == nullptr) return Error("sql: empty statement");
  Statement result(db_, stmt, ctx_);

  // A second statement would be silently ignored; refuse it instead.
  size_t rest = sql.size() - static_cast<size_t>(tail - sql.data());
  if (rest > 0) {
    sqlite3_stmt* extra = nullptr;
    code = sqlite3_prepare_v2(db_, tail, static_cast<int>(rest), &extra, nullptr);
    sqlite3_finalize(extra);
    if (code != SQLITE_OK) return SqliteError(db_, code);
    if (extra != nullptr) return Error("sql: Prepare takes a single statement");
  }
  return result;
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
