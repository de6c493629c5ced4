#ifndef CORVANE_SQL_LEASE_H_
#define CORVANE_SQL_LEASE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/result.h"
#include "sql/statement.h"

struct sqlite3;

namespace corvane::sql {

// Exclusive use of a database's single connection, from Database::Acquire
// until the lease is destroyed. Other threads wait for it, so a statement,
// its error text and the connection's row counters all belong to the holder.
// Statements prepared through a lease must end before it does. Acquiring a
// second lease on the same database from the holding thread deadlocks.
//
// A lease acquired with a Context hands it to every statement prepared
// through it: a statement running when the context is cancelled or past its
// deadline stops with the context's error ("context canceled", "context
// deadline exceeded"). Waiting for the lease itself is not interruptible.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() = default;

  // One statement; text after it other than white space or comments fails.
  // A statement of the same text used before on this connection is reused,
  // reset and without bindings.
  Result<Statement> Prepare(std::string_view sql);

  // Runs fixed SQL text that may hold several statements (schema scripts,
  // pragmas). It takes no parameters: data goes through Prepare or Execute.
  Status Exec(std::string_view sql);

  // Prepares one statement, binds `args` to parameters 1..N, runs it to
  // completion and returns the number of rows changed.
  template <typename... Args>
  Result<int64_t> Execute(std::string_view sql, const Args&... args) {
    Result<Statement> stmt = Prepare(sql);
    if (!stmt) return stmt.error();
    stmt->BindAll(args...);
    return stmt->Execute();
  }

  // Like Execute, but returns the statement positioned on its first row, or
  // an error of kind kNoRows when there is none.
  template <typename... Args>
  Result<Statement> QueryOne(std::string_view sql, const Args&... args) {
    Result<Statement> stmt = Prepare(sql);
    if (!stmt) return stmt.error();
    stmt->BindAll(args...);
    Result<bool> row = stmt->Step();
    if (!row) return row.error();
    if (!*row) return NoRows();
    return stmt;
  }

  // The rowid of the last successful INSERT on this connection.
  int64_t LastInsertRowId() const;

 protected:
  sqlite3* db() const { return db_; }

 private:
  friend class Database;
  Lease(sqlite3* db, std::unique_lock<std::mutex> lock, std::optional<Context> ctx,
        std::shared_ptr<StatementCache> statements);

  static Error NoRows();

  sqlite3* db_;  // null once the database is closed
  std::unique_lock<std::mutex> lock_;
  std::optional<Context> ctx_;
  std::shared_ptr<StatementCache> statements_;  // null: every statement is prepared anew
};

}  // namespace corvane::sql

#endif  // CORVANE_SQL_LEASE_H_
