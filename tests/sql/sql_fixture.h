#ifndef CORVANE_TESTS_SQL_SQL_FIXTURE_H_
#define CORVANE_TESTS_SQL_SQL_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sql/database.h"
#include "support/temp_dir.h"

namespace corvane::sql {

// A fresh WAL database on disk with one table, as the stores open theirs.
class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DatabaseOptions options;
    options.pragmas = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL",
                       "PRAGMA foreign_keys=ON"};
    auto db = Database::Open(dir_.Sub("test.sqlite"), options);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(db_->Exec(R"sql(
      CREATE TABLE items (
        id INTEGER PRIMARY KEY,
        name TEXT NOT NULL UNIQUE,
        score REAL CHECK (score IS NULL OR score >= 0),
        note TEXT,
        data BLOB
      );
      CREATE TABLE tags (
        item_id INTEGER NOT NULL REFERENCES items(id),
        tag TEXT NOT NULL
      );
    )sql"));
  }

  int64_t Count(const std::string& where = "1") {
    Lease lease = db_->Acquire();
    auto row = lease.QueryOne("SELECT count(*) FROM items WHERE " + where);
    EXPECT_TRUE(row) << row.error().message();
    return row ? row->ColumnInt64(0) : -1;
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace corvane::sql

#endif  // CORVANE_TESTS_SQL_SQL_FIXTURE_H_
