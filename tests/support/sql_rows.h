#ifndef CORVANE_TESTS_SUPPORT_SQL_ROWS_H_
#define CORVANE_TESTS_SUPPORT_SQL_ROWS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/database.h"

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
  std::vector<std::string> rows;
  for (;;) {
    auto more = stmt->Step();
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) break;
    std::string row;
    for (int i = 0; i < stmt->ColumnCount(); ++i) {
      if (i > 0) row += "|";
      row += stmt->IsNull(i) ? "NULL" : stmt->ColumnText(i);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_SQL_ROWS_H_
