#include "sql/statement.h"

#include <sqlite3.h>

#include <utility>

#include "sql/interrupt.h"
#include "sql/sqlite_error.h"
#include "sql/statement_cache.h"

namespace corvane::sql {

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, std::optional<Context> ctx,
                     std::shared_ptr<StatementCache> cache)
    : db_(db), stmt_(stmt), ctx_(std::move(ctx)), cache_(std::move(cache)) {}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      ctx_(std::move(other.ctx_)),
      bind_error_(std::move(other.bind_error_)),
      cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    ctx_ = std::move(other.ctx_);
    bind_error_ = std::move(other.bind_error_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// The connection is opened in serialized mode, so finalizing (or resetting
// for the cache) is safe even if a careless caller lets the statement
// outlive its lease.
Statement::~Statement() { Release(); }

void Statement::Release() {
  if (cache_ != nullptr) {
    cache_->Give(std::exchange(stmt_, nullptr));
  } else {
    sqlite3_finalize(std::exchange(stmt_, nullptr));
  }
}

Statement& Statement::Check(int code) {
  if (code != SQLITE_OK && !bind_error_) bind_error_ = SqliteError(db_, code);
  return *this;
}

Statement& Statement::BindInt64(int index, int64_t value) {
  return Check(sqlite3_bind_int64(stmt_, index, value));
}

Statement& Statement::BindDouble(int index, double value) {
  return Check(sqlite3_bind_double(stmt_, index, value));
}

namespace {

// sqlite binds NULL for a null data pointer, which an empty string_view or
// blob may carry; an empty value must stay an empty value.
const char* NonNull(const char* data) {
  static constexpr char kEmpty = 0;
  return data != nullptr ? data : &kEmpty;
}

}  // namespace

// SQLITE_TRANSIENT copies the bytes, so the caller's buffer may go away
// before the statement runs.
Statement& Statement::Bind(int index, std::string_view text) {
  return Check(sqlite3_bind_text64(stmt_, index, NonNull(text.data()), text.size(),
                                   SQLITE_TRANSIENT, SQLITE_UTF8));
}

Statement& Statement::Bind(int index, Blob blob) {
  return Check(sqlite3_bind_blob64(stmt_, index, NonNull(blob.bytes.data()), blob.bytes.size(),
                                   SQLITE_TRANSIENT));
}

Statement& Statement::Bind(int index, std::nullopt_t) {
  return Check(sqlite3_bind_null(stmt_, index));
}

int Statement::ParameterIndex(std::string_view name) {
  int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
  if (index == 0 && !bind_error_) {
    bind_error_ = Error("sql: no parameter named " + std::string(name));
  }
  return index;
}

Result<bool> Statement::Step() { return StepWith(ctx_ ? &*ctx_ : nullptr); }
Result<bool> Statement::Step(const Context& ctx) { return StepWith(&ctx); }

Result<bool> Statement::StepWith(const Context* ctx) {
  if (bind_error_) return *bind_error_;
  if (ctx != nullptr) {
    if (auto err = ctx->Err()) return *err;
  }
  InterruptScope scope(db_, ctx);
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  if (scope.cause()) {
    sqlite3_reset(stmt_);
    return *scope.cause();
  }
  Error error = SqliteError(db_, code);
  sqlite3_reset(stmt_);
  return error;
}

Result<int64_t> Statement::Execute() { return ExecuteWith(ctx_ ? &*ctx_ : nullptr); }
Result<int64_t> Statement::Execute(const Context& ctx) { return ExecuteWith(&ctx); }

Result<int64_t> Statement::ExecuteWith(const Context* ctx) {
  for (;;) {
    Result<bool> row = StepWith(ctx);
    if (!row) return row.error();
    if (!*row) break;
  }
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Statement::ColumnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::ColumnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::ColumnText(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The size must be read after the pointer: the conversion may change it.
  int size = sqlite3_column_bytes(stmt_, column);
  return text != nullptr ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::optional<std::string> Statement::ColumnOptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return ColumnText(column);
}

std::string Statement::ColumnBlob(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  return data != nullptr ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace corvane::sql
