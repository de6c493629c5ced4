#ifndef CORVANE_BENCH_SUPPORT_RAW_SQLITE_H_
#define CORVANE_BENCH_SUPPORT_RAW_SQLITE_H_

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

// The sqlite3 C API with nothing of ours on top, for baselines: what a
// store costs beyond the database itself is the distance to these.
namespace corvane::bench {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using RawStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

class RawDatabase {
 public:
  // Opens (creating if needed) with the journal store's settings:
  // foreign_keys=ON, journal_mode=WAL, synchronous=FULL.
  static Result<std::unique_ptr<RawDatabase>> Open(const std::string& path);

  ~RawDatabase();
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  sqlite3* handle() const { return db_; }

  // Fixed SQL, possibly several statements.
  Status Exec(const char* sql);
  Result<RawStatement> Prepare(std::string_view sql);
  // Steps a write statement to its end, then rewinds it for new bindings.
  Status Run(sqlite3_stmt* stmt);

  // "what: <the connection's error text>".
  Error LastError(std::string_view what) const;

 private:
  explicit RawDatabase(sqlite3* db) : db_(db) {}

  sqlite3* db_;
};

// Binds text the statement copies, so the caller's buffer may change before
// the step.
inline void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SUPPORT_RAW_SQLITE_H_
