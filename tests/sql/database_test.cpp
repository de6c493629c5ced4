#include "sql/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "sql_fixture.h"
#include "support/temp_dir.h"

namespace corvane::sql {
namespace {

using ::testing::HasSubstr;

TEST(DatabaseOpenTest, CreatesDataFilesWithMode0600WhateverTheUmask) {
  testing::TempDir dir;
  const std::string path = dir.Sub("perm.sqlite");
  mode_t saved = ::umask(0);  // would leave sqlite's own default 0644 as is
  DatabaseOptions options;
  options.pragmas = {"PRAGMA journal_mode=WAL"};
  auto db = Database::Open(path, options);
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
  ::umask(saved);

  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_EQ(testing::PermissionBits(path + suffix), 0600u) << "file" << suffix;
  }
}

TEST(DatabaseOpenTest, ExistingFileKeepsItsMode) {
  testing::TempDir dir;
  const std::string path = dir.Sub("existing.sqlite");
  testing::WriteTextFile(path, "");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto db = Database::Open(path);
  ASSERT_TRUE(db) << db.error().message();
  EXPECT_EQ(testing::PermissionBits(path), 0640u);
}

TEST(DatabaseOpenTest, Failures) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string pragma;
    std::string message;
  };
  const Case cases[] = {
      {dir.Sub("missing/dir/db.sqlite"), "", "No such file or directory"},
      {dir.Sub("pragma.sqlite"), "PRAGMA journal_mode=WAL x", "syntax error"},
      {dir.Sub("not-a-db.sqlite"), "PRAGMA user_version", "file is not a database"},
  };
  testing::WriteTextFile(dir.Sub("not-a-db.sqlite"), std::string(4096, 'x'));
  for (const Case& c : cases) {
    DatabaseOptions options;
    if (!c.pragma.empty()) options.pragmas = {c.pragma};
    auto db = Database::Open(c.path, options);
    ASSERT_FALSE(db) << c.path;
    EXPECT_THAT(db.error().message(), HasSubstr(c.message)) << c.path;
    EXPECT_THAT(db.error().message(), HasSubstr(c.path));
  }
}

TEST_F(SqlTest, PragmasFromOptionsAreApplied) {
  Lease lease = db_->Acquire();
  auto mode = lease.QueryOne("PRAGMA journal_mode");
  ASSERT_TRUE(mode) << mode.error().message();
  EXPECT_EQ(mode->ColumnText(0), "wal");
  auto keys = lease.QueryOne("PRAGMA foreign_keys");
  ASSERT_TRUE(keys) << keys.error().message();
  EXPECT_EQ(keys->ColumnInt64(0), 1);
}

// An unknown pragma is silently ignored, so only the memory itself shows
// that the cache was given back.
TEST_F(SqlTest, ReleaseMemoryHandsBackThePageCache) {
  ASSERT_TRUE(
      db_->Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                "INSERT INTO items (name, data) SELECT 'item' || i, zeroblob(4000) FROM n"));
  ASSERT_TRUE(db_->Exec("SELECT sum(length(data)) FROM items"));  // pages now cached
  const sqlite3_int64 cached = sqlite3_memory_used();
  db_->ReleaseMemory();
  EXPECT_LT(sqlite3_memory_used(), cached - 1'000'000);
  // The data is still there to read.
  auto row = db_->Acquire().QueryOne("SELECT count(*) FROM items");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->ColumnInt64(0), 400);
}

TEST_F(SqlTest, CloseIsIdempotentAndLaterUseFails) {
  ASSERT_TRUE(db_->Acquire().Execute("INSERT INTO items (name) VALUES ('kept')"));
  ASSERT_TRUE(db_->Close());
  EXPECT_TRUE(db_->Close());

  EXPECT_EQ(db_->Exec("SELECT 1").error().message(), "sql: database is closed");
  EXPECT_EQ(db_->Acquire().Prepare("SELECT 1").error().message(), "sql: database is closed");
  EXPECT_EQ(db_->BeginImmediate().error().message(), "sql: database is closed");

  // The data reached the file.
  auto reopened = Database::Open(dir_.Sub("test.sqlite"));
  ASSERT_TRUE(reopened) << reopened.error().message();
  Lease lease = (*reopened)->Acquire();
  auto row = lease.QueryOne("SELECT name FROM items");
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->ColumnText(0), "kept");
}

}  // namespace
}  // namespace corvane::sql
