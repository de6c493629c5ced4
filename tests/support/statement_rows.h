#ifndef CORVANE_TESTS_SUPPORT_STATEMENT_ROWS_H_
#define CORVANE_TESTS_SUPPORT_STATEMENT_ROWS_H_

#include <string>
#include <vector>

#include "core/result.h"
#include "sql/database.h"

namespace corvane::testing {

// Every row a prepared statement yields, columns joined by "|" (NULL written
// as "NULL"): how tests and drivers compare query results as text.
inline Result<std::vector<std::string>> StatementRows(sql::Statement& stmt) {
  std::vector<std::string> rows;
  for (;;) {
    Result<bool> more = stmt.Step();
    if (!more) return more.error();
    if (!*more) return rows;
    std::string row;
    for (int i = 0; i < stmt.ColumnCount(); ++i) {
      if (i > 0) row += "|";
      row += stmt.IsNull(i) ? "NULL" : stmt.ColumnText(i);
    }
    rows.push_back(std::move(row));
  }
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_STATEMENT_ROWS_H_
