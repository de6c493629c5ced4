#ifndef CORVANE_TESTS_SUPPORT_SQL_ROWS_H_
#define CORVANE_TESTS_SUPPORT_SQL_ROWS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/database.h"
#include "support/statement_rows.h"

namespace corvane::testing {

// The rows of a query on db's connection, columns joined by "|" (NULL written
// as "NULL"); arg, when not empty, is bound to the first parameter. Failures
// are test failures.
inline std::vector<std::string> QueryRows(sql::Database& db, const std::string& sql,
                                          const std::string& arg = "") {
  sql::Lease lease = db.Acquire();
  auto stmt = lease.Prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message();
  if (!stmt) return {};
  if (!arg.empty()) stmt->Bind(1, arg);
  Result<std::vector<std::string>> rows = StatementRows(*stmt);
  EXPECT_TRUE(rows) << rows.error().message();
  return rows ? std::move(*rows) : std::vector<std::string>();
}

// The single row of a query, or "<N rows>" when there is not exactly one.
inline std::string QueryOne(sql::Database& db, const std::string& sql) {
  std::vector<std::string> rows = QueryRows(db, sql);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

// What every store's opener sets on its connection: WAL, synchronous FULL,
// foreign keys, a 5 s busy timeout.
inline void ExpectStoreSettings(sql::Database& db) {
  EXPECT_EQ(QueryOne(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(QueryOne(db, "PRAGMA synchronous"), "2");
  EXPECT_EQ(QueryOne(db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(QueryOne(db, "PRAGMA busy_timeout"), "5000");
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_SQL_ROWS_H_
