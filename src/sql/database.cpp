#include "sql/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sql/sqlite_error.h"
#include "sql/statement_cache.h"

namespace corvane::sql {
namespace {

// Creates the database file with mode 0600 before sqlite sees it, so the
// umask cannot widen or narrow it; an existing file keeps its mode.
Status CreateDataFile(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return OkStatus();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return OkStatus();
    return Error("sql: create " + path + ": " + std::strerror(errno));
  }
  int rc = ::fchmod(fd, 0600);
  int saved = errno;
  ::close(fd);
  if (rc != 0) return Error("sql: chmod " + path + ": " + std::strerror(saved));
  return OkStatus();
}

}  // namespace

Result<std::unique_ptr<Database>> Database::Open(const std::string& path,
                                                 const DatabaseOptions& options) {
  CORVANE_RETURN_IF_ERROR(CreateDataFile(path));

  // Serialized mode on top of our lease: the lease orders the work, the
  // mutex keeps a stray call (a statement finalized late) memory-safe.
  sqlite3* db = nullptr;
  int code =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (code != SQLITE_OK) {
    Error error = SqliteError(db, code).Wrap("sql: open " + path);
    sqlite3_close(db);
    return error;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  for (const std::string& pragma : options.pragmas) {
    code = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
      Error error = SqliteError(db, code).Wrap("sql: open " + path + ": " + pragma);
      sqlite3_close(db);
      return error;
    }
  }
  return std::unique_ptr<Database>(new Database(path, db));
}

// Enough for the statements a store runs again and again; rarer ones give
// way, so the memory they hold stays small.
constexpr std::size_t kKeptStatements = 48;

Database::Database(std::string path, sqlite3* db)
    : path_(std::move(path)),
      db_(db),
      statements_(std::make_shared<StatementCache>(kKeptStatements)) {}

Database::~Database() {
  if (!Close()) {
    // Statements still open: let sqlite close once they are finalized.
    std::lock_guard<std::mutex> lock(mu_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Status Database::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (db_ == nullptr) return OkStatus();
  // Kept statements would keep the connection open.
  statements_->Close();
  int code = sqlite3_close(db_);
  if (code != SQLITE_OK) return SqliteError(db_, code).Wrap("sql: close " + path_);
  db_ = nullptr;
  return OkStatus();
}

Lease Database::Acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  sqlite3* db = db_;
  return Lease(db, std::move(lock), std::nullopt, statements_);
}

Lease Database::Acquire(const Context& ctx) {
  std::unique_lock<std::mutex> lock(mu_);
  sqlite3* db = db_;
  return Lease(db, std::move(lock), ctx, statements_);
}

Result<Transaction> Database::Begin() { return BeginWith(std::nullopt, "BEGIN"); }
Result<Transaction> Database::Begin(const Context& ctx) { return BeginWith(ctx, "BEGIN"); }
Result<Transaction> Database::BeginImmediate() {
  return BeginWith(std::nullopt, "BEGIN IMMEDIATE");
}
Result<Transaction> Database::BeginImmediate(const Context& ctx) {
  return BeginWith(ctx, "BEGIN IMMEDIATE");
}

Result<Transaction> Database::BeginWith(std::optional<Context> ctx, const char* begin_sql) {
  if (ctx) {
    if (auto err = ctx->Err()) return *err;
  }
  Lease lease = ctx ? Acquire(*ctx) : Acquire();
  if (lease.db_ == nullptr) return ClosedError();
  int code = sqlite3_exec(lease.db_, begin_sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return SqliteError(lease.db_, code);
  return Transaction(std::move(lease));
}

Status Database::Exec(std::string_view sql) { return Acquire().Exec(sql); }

// Only memory is at stake: a failure leaves the cache as it was.
void Database::ReleaseMemory() { (void)Exec("PRAGMA shrink_memory"); }

}  // namespace corvane::sql
