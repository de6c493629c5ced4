#ifndef CORVANE_SQL_DATABASE_H_
#define CORVANE_SQL_DATABASE_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "sql/lease.h"
#include "sql/transaction.h"

struct sqlite3;

namespace corvane::sql {

struct DatabaseOptions {
  // How long a statement waits for a lock held by another connection.
  std::chrono::milliseconds busy_timeout{5000};
  // Fixed statements run in order right after opening, e.g.
  // "PRAGMA journal_mode=WAL", "PRAGMA foreign_keys=ON".
  std::vector<std::string> pragmas;
};

// One SQLite database behind one connection shared by all threads. Every use
// goes through a Lease (or a Transaction, which is a lease held until commit
// or rollback), so threads take turns on the connection.
class Database {
 public:
  // Opens (creating if needed) the database file at `path`. A file created
  // here gets mode 0600 whatever the umask; sqlite gives the -wal and -shm
  // files the database file's mode.
  static Result<std::unique_ptr<Database>> Open(const std::string& path,
                                                const DatabaseOptions& options = {});

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Waits for the running lease to end, then closes. Later leases fail with
  // "sql: database is closed". Closing again is a no-op.
  Status Close();

  // Waits for exclusive use of the connection.
  Lease Acquire();
  Lease Acquire(const Context& ctx);

  // BEGIN (deferred; for reads) and BEGIN IMMEDIATE (for writes: takes the
  // write lock up front, so the transaction cannot fail to upgrade later).
  Result<Transaction> Begin();
  Result<Transaction> Begin(const Context& ctx);
  Result<Transaction> BeginImmediate();
  Result<Transaction> BeginImmediate(const Context& ctx);

  // Exec under a lease of its own.
  Status Exec(std::string_view sql);

  // Hands back what the connection's page cache can spare, for a process
  // at rest; later reads come from the system's file cache.
  void ReleaseMemory();

  const std::string& path() const { return path_; }

 private:
  Database(std::string path, sqlite3* db);
  Result<Transaction> BeginWith(std::optional<Context> ctx, const char* begin_sql);

  const std::string path_;
  std::mutex mu_;
  sqlite3* db_;  // guarded by mu_; null once closed
  const std::shared_ptr<StatementCache> statements_;
};

}  // namespace corvane::sql

#endif  // CORVANE_SQL_DATABASE_H_
