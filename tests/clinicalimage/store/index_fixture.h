#ifndef CORVANE_TESTS_CLINICALIMAGE_INDEX_FIXTURE_H_
#define CORVANE_TESTS_CLINICALIMAGE_INDEX_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clinicalimage/store/index.h"
#include "core/context.h"
#include "sql/database.h"
#include "sql/store.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::store {

// An image index file opened as Open does, but not yet migrated.
inline Result<std::unique_ptr<sql::Database>> OpenUnmigrated(const std::string& path) {
  return sql::OpenStore(Context::Background(), path, sql::StoreOptions{});
}

// An image index file in a fresh folder, opened but not yet migrated.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenIndex(/*migrated=*/false); }

  void OpenIndex(bool migrated) {
    const std::string path = dir_.Sub("ClinicalImages.sqlite");
    auto db = migrated ? Open(path) : OpenUnmigrated(path);
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  std::vector<std::string> Rows(const std::string& sql, const std::string& arg = "") {
    return testing::QueryRows(*db_, sql, arg);
  }
  std::string One(const std::string& sql, const std::string& arg = "") {
    auto rows = Rows(sql, arg);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  // The error text of a statement, or "ok".
  std::string ExecResult(const std::string& sql) {
    Status done = db_->Exec(sql);
    return done ? "ok" : done.error().message();
  }

  Context ctx_ = Context::Background();
  testing::TempDir dir_;
  std::unique_ptr<sql::Database> db_;
};

// An image index file in a fresh folder, opened and migrated by Open.
class MigratedIndexTest : public IndexTest {
 protected:
  void SetUp() override { OpenIndex(/*migrated=*/true); }
};

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_TESTS_CLINICALIMAGE_INDEX_FIXTURE_H_
