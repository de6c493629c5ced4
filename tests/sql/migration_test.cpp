#include "sql/migration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/store.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::sql {
namespace {

std::string_view Script() { return "SELECT 1;"; }

TEST(LoadMigrationsTest, NamesAndSequence) {
  struct Case {
    std::vector<std::string_view> names;
    std::string want;  // versions and names, or the error
  };
  const Case cases[] = {
      {{"0001_a.sql", "0002_b.sql", "README.md", "0003_c.sql.bak"}, "1:0001_a.sql 2:0002_b.sql"},
      {{"0002_b.sql", "1_a.sql"}, "1:1_a.sql 2:0002_b.sql"},
      {{}, ""},
      {{"0001_a.sql", "0003_c.sql"}, "migration sequence has gap at version 2"},
      {{"0001_a.sql", "0001_again.sql"}, "migration sequence has gap at version 2"},
      {{"0002_b.sql"}, "migration sequence has gap at version 1"},
      {{"abc.sql"}, "invalid migration filename \"abc.sql\""},
      {{"0001_a.sql", "0000_zero.sql"}, "invalid migration filename \"0000_zero.sql\""},
      {{"00001_five.sql"}, "invalid migration filename \"00001_five.sql\""},
      {{"0001.sql"}, "invalid migration filename \"0001.sql\""},
      {{"-1_neg.sql"}, "invalid migration filename \"-1_neg.sql\""},
  };
  for (const Case& c : cases) {
    std::vector<MigrationFile> files;
    for (std::string_view name : c.names) files.push_back({name, Script});
    auto loaded = LoadMigrations(files);
    std::string got;
    if (!loaded) {
      got = loaded.error().message();
    } else {
      for (const Migration& m : *loaded) {
        if (!got.empty()) got += " ";
        got += std::to_string(m.Version) + ":" + m.Name;
        EXPECT_EQ(m.SQL, Script());
      }
    }
    EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.names);
  }
}

TEST(MigrationChecksumTest, IsHexSha256OfExactBytes) {
  EXPECT_EQ(MigrationChecksum(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(MigrationChecksum("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(MigrationChecksum("abc\n"), MigrationChecksum("abc"));
}

// A database opened with the standard configuration and no migrations.
class MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = OpenStore(ctx_, dir_.Sub("store.sqlite"), StoreOptions{});
    ASSERT_TRUE(db) << db.error().message();
    db_ = std::move(*db);
  }

  std::vector<std::string> Rows(const std::string& sql) { return testing::QueryRows(*db_, sql); }
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

  // Scripts fail when run twice (plain CREATE TABLE), so a re-run shows.
  const std::vector<Migration> scripts_ = {
      {1, "0001_notes.sql", "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"},
      {2, "0002_tags.sql",
       "CREATE TABLE tags (note_id INTEGER NOT NULL REFERENCES notes(id), tag TEXT);"},
      {3, "0003_note_day.sql", "ALTER TABLE notes ADD COLUMN day TEXT;"},
  };

  Context ctx_ = Context::Background();
  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(MigrationTest, AppliesInOrderAndOnceWithBooksAndUserVersion) {
  ASSERT_TRUE(ApplyMigrations(ctx_, *db_, {scripts_[0], scripts_[1]}));
  EXPECT_EQ(One("PRAGMA user_version"), "2");
  Status rest = ApplyMigrations(ctx_, *db_, scripts_);
  ASSERT_TRUE(rest) << rest.error().message();
  Status again = ApplyMigrations(ctx_, *db_, scripts_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(One("PRAGMA user_version"), "3");
  EXPECT_EQ(
      Rows("SELECT version, name FROM schema_migrations ORDER BY version"),
      (std::vector<std::string>{"1|0001_notes.sql", "2|0002_tags.sql", "3|0003_note_day.sql"}));
  EXPECT_EQ(One("SELECT checksum_sha256 FROM schema_migrations WHERE version = 3"),
            MigrationChecksum(scripts_[2].SQL));
  EXPECT_EQ(One("SELECT COUNT(*) FROM pragma_table_info('notes') WHERE name = 'day'"), "1");
}

TEST_F(MigrationTest, ChangedAppliedScriptIsRefused) {
  ASSERT_TRUE(ApplyMigrations(ctx_, *db_, scripts_));
  std::vector<Migration> edited = scripts_;
  edited[1].SQL += "\n";
  Status applied = ApplyMigrations(ctx_, *db_, edited);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "migration 2 does not match applied name or checksum");
}

TEST_F(MigrationTest, FailingScriptRollsBackScriptBooksAndUserVersion) {
  std::vector<Migration> scripts = {scripts_[0],
                                    {2, "0002_broken.sql",
                                     "CREATE TABLE half (x TEXT); INSERT INTO notes (body) "
                                     "VALUES ('x'); SELECT no_such_function();"}};
  Status applied = ApplyMigrations(ctx_, *db_, scripts);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "apply 0002_broken.sql: no such function: no_such_function");
  EXPECT_EQ(Rows("SELECT version FROM schema_migrations"), std::vector<std::string>{"1"});
  EXPECT_EQ(One("PRAGMA user_version"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM notes"), "0");
}

// A database made before the store kept books: its version lives elsewhere
// (here a table of its own), its data must survive, its DDL must not re-run.
TEST_F(MigrationTest, AdoptsExistingDatabaseWithoutRerunningScripts) {
  ASSERT_TRUE(db_->Exec(
      "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL);"
      "CREATE TABLE tags (note_id INTEGER NOT NULL REFERENCES notes(id), tag TEXT);"
      "CREATE TABLE old_version (version INTEGER);"
      "INSERT INTO old_version VALUES (2);"
      "INSERT INTO notes (id, body) VALUES (1, 'kept'); INSERT INTO tags VALUES (1, 't');"));
  int asked = 0;
  AdoptedVersion adopted = [&](Lease& lease) -> Result<int64_t> {
    ++asked;
    Result<Statement> row = lease.QueryOne("SELECT MAX(version) FROM old_version");
    if (!row) return row.error();
    return row->ColumnInt64(0);
  };
  Status applied = ApplyMigrations(ctx_, *db_, scripts_, adopted);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(Rows("SELECT version, name, checksum_sha256 FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{
                "1|0001_notes.sql|" + MigrationChecksum(scripts_[0].SQL),
                "2|0002_tags.sql|" + MigrationChecksum(scripts_[1].SQL),
                "3|0003_note_day.sql|" + MigrationChecksum(scripts_[2].SQL),
            }));
  EXPECT_EQ(One("PRAGMA user_version"), "3");
  EXPECT_EQ(Rows("SELECT n.id, n.body, n.day, t.tag FROM notes n JOIN tags t ON t.note_id = n.id"),
            std::vector<std::string>{"1|kept|NULL|t"});

  const std::string everything =
      "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
      "UNION ALL SELECT version || applied_at FROM schema_migrations";
  auto before = Rows(everything);
  ASSERT_TRUE(ApplyMigrations(ctx_, *db_, scripts_, adopted));
  EXPECT_EQ(Rows(everything), before);
  EXPECT_EQ(asked, 1) << "adoption is asked only while there are no books";
}

TEST_F(MigrationTest, AdoptionCases) {
  struct Case {
    int64_t existing;
    std::string want;  // the books, or the error
  };
  const Case cases[] = {
      {0, "1 2 3"},  // a new file: every script runs
      {3, "1 2 3"},
      {4, "database schema version 4 is newer than this program knows"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto db = OpenStore(ctx_, dir.Sub("s.sqlite"), StoreOptions{});
    ASSERT_TRUE(db);
    if (c.existing == 3) {
      ASSERT_TRUE(
          (*db)->Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, day TEXT);"
                      "CREATE TABLE tags (note_id INTEGER, tag TEXT);"));
    }
    Status applied = ApplyMigrations(ctx_, **db, scripts_,
                                     [&](Lease&) -> Result<int64_t> { return c.existing; });
    std::string got;
    if (!applied) {
      got = applied.error().message();
      EXPECT_EQ(testing::QueryRows(
                    **db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'schema_migrations'"),
                std::vector<std::string>{"0"});
    } else {
      for (const std::string& v :
           testing::QueryRows(**db, "SELECT version FROM schema_migrations ORDER BY version")) {
        got += (got.empty() ? "" : " ") + v;
      }
    }
    EXPECT_EQ(got, c.want) << c.existing;
  }
}

std::string_view NotesScript() { return "CREATE TABLE notes (id INTEGER PRIMARY KEY);"; }
std::string_view BrokenScript() { return "CREATE TABLE nope (;"; }

TEST(OpenStoreTest, ConfiguresDurablyAndMigrates) {
  testing::TempDir dir;
  const MigrationFile files[] = {{"0001_notes.sql", NotesScript}};
  StoreOptions options;
  options.migrations = files;
  auto db = OpenStore(Context::Background(), dir.Sub("deep/er/store.sqlite"), options);
  ASSERT_TRUE(db) << db.error().message();
  auto one = [&](const std::string& sql) { return testing::QueryRows(**db, sql); };
  EXPECT_EQ(one("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(one("PRAGMA synchronous"), std::vector<std::string>{"2"});  // FULL
  EXPECT_EQ(one("PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  EXPECT_EQ(one("PRAGMA busy_timeout"), std::vector<std::string>{"5000"});
  EXPECT_EQ(one("SELECT name FROM schema_migrations"), std::vector<std::string>{"0001_notes.sql"});
  EXPECT_EQ(one("PRAGMA user_version"), std::vector<std::string>{"1"});
}

TEST(OpenStoreTest, FailuresNameTheFile) {
  testing::TempDir dir;
  const MigrationFile broken[] = {{"0001_broken.sql", BrokenScript}};
  const MigrationFile gap[] = {{"0002_notes.sql", NotesScript}};
  StoreOptions options;
  options.migrations = broken;
  auto opened = OpenStore(Context::Background(), dir.Sub("a.sqlite"), options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(),
            "migrate " + dir.Sub("a.sqlite") + ": apply 0001_broken.sql: near \";\": syntax error");
  options.migrations = gap;
  opened = OpenStore(Context::Background(), dir.Sub("b.sqlite"), options);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "migration sequence has gap at version 1");
}

}  // namespace
}  // namespace corvane::sql
