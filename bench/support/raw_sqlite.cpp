#include "support/raw_sqlite.h"

namespace corvane::bench {

Result<std::unique_ptr<RawDatabase>> RawDatabase::Open(const std::string& path) {
  sqlite3* db = nullptr;
  const int code =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle exists even when opening failed and must be closed.
  std::unique_ptr<RawDatabase> raw(new RawDatabase(db));
  if (code != SQLITE_OK) return raw->LastError("open " + path);
  CORVANE_RETURN_IF_ERROR(
      raw->Exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"));
  return raw;
}

RawDatabase::~RawDatabase() { sqlite3_close_v2(db_); }

Status RawDatabase::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return LastError(sql);
  return OkStatus();
}

Result<RawStatement> RawDatabase::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return LastError(sql);
  }
  return RawStatement(stmt);
}

Status RawDatabase::Run(sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    Error failed = LastError(sqlite3_sql(stmt));
    sqlite3_reset(stmt);
    return failed;
  }
  sqlite3_reset(stmt);
  return OkStatus();
}

Error RawDatabase::LastError(std::string_view what) const {
  return Error(std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
}

}  // namespace corvane::bench
