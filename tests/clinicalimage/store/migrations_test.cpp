/*
 * Tests the compiled-in migration list and sql::ApplyMigrations on a fresh image index. The cases
 * cover numbering and naming, a first full run, a second run that changes nothing, and refusal
 * when recorded rows were altered. They also cover rollback of a failing script, tolerance of
 * versions newer than the program, and the data move when version 2 splits derivatives. Most tests
 * start from an unmigrated file from IndexTest, apply all scripts or only the first few, then read
 * the state back as pipe-joined rows.
 */
#include "clinicalimage/store/migrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clinicalimage/store/index_fixture.h"
#include "sql/migration.h"

namespace corvane::clinicalimage::store {
namespace {

TEST(MigrationsTest, EmbeddedScriptsEachSetTheirVersion) {
  auto migrations = Migrations();
  ASSERT_TRUE(migrations) << migrations.error().message();
  const std::vector<std::string> names = {
      "0001_canonical_image_schema.sql", "0002_immutable_store_guards.sql",
      "0003_structured_ingestion.sql",   "0004_clinical_classification.sql",
      "0005_longitudinal_capture.sql",   "0006_semantic_retrieval.sql",
      "0007_tensor_dynamics.sql",        "0008_image_relationships.sql"};
  ASSERT_EQ(migrations->size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const sql::Migration& m = (*migrations)[i];
    EXPECT_EQ(m.Version, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(m.Name, names[i]);
    std::string last = "PRAGMA user_version = " + std::to_string(m.Version) + ";\n";
    EXPECT_TRUE(m.SQL.ends_with(last)) << m.Name;
  }
}

class ApplyMigrationsTest : public IndexTest {
 protected:
  // Brings db to the newest compiled-in schema, as Open does.
  Status ApplyMigrations(const Context& ctx, sql::Database& db) {
    auto migrations = Migrations();
    if (!migrations) return migrations.error();
    return sql::ApplyMigrations(ctx, db, *migrations);
  }

  // The first `count` compiled-in scripts.
  std::vector<sql::Migration> FirstMigrations(size_t count) {
    // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in void functions; an
    // error yields an empty list, and a count above the list size would pad with default
    // Migrations.
    auto all = Migrations();
    EXPECT_TRUE(all) << all.error().message();
    if (!all) return {};
    all->resize(count);
    return *all;
  }
};

TEST_F(ApplyMigrationsTest, FreshIndexGetsEveryVersion) {
  Status applied = ApplyMigrations(ctx_, *db_);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(One("PRAGMA user_version"), "8");
  auto migrations = Migrations();
  ASSERT_TRUE(migrations);
  std::vector<std::string> want;
  for (const sql::Migration& m : *migrations) {
    // Each recorded row must hold the script's version, file name and MigrationChecksum of its
    // exact SQL text.
    want.push_back(std::to_string(m.Version) + "|" + m.Name + "|" + sql::MigrationChecksum(m.SQL));
  }
  EXPECT_EQ(Rows("SELECT version, name, checksum_sha256 FROM schema_migrations ORDER BY version"),
            want);
  // SQLite's own clock, always with milliseconds.
  EXPECT_EQ(One("SELECT COUNT(*) FROM schema_migrations WHERE applied_at GLOB "
                "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"
                ".[0-9][0-9][0-9]Z'"),
            "8");
}

TEST_F(ApplyMigrationsTest, SecondRunChangesNothing) {
  ASSERT_TRUE(ApplyMigrations(ctx_, *db_));
  // Snapshots every schema object with its SQL plus each migration row including applied_at, so a
  // re-run script or a rewritten row would change the list.
  const std::string everything =
      "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
      "UNION ALL SELECT version || applied_at || checksum_sha256 FROM schema_migrations";
  auto before = Rows(everything);
  Status again = ApplyMigrations(ctx_, *db_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(Rows(everything), before);
  EXPECT_EQ(One("PRAGMA user_version"), "8");
}

// After scripts 1-3 are applied, a changed checksum on the last version and a renamed earlier
// version are both caught before script 4 runs: the highest recorded version stays 3 and
// classification_runs is still absent.
TEST_F(ApplyMigrationsTest, RecordedMismatchStopsBeforeLaterScripts) {
  struct Case {
    std::string tamper;
    std::string want;
  };
  const Case cases[] = {
      {"UPDATE schema_migrations SET checksum_sha256 = printf('%064d', 0) WHERE version = 3",
       "migration 3 does not match applied name or checksum"},
      {"UPDATE schema_migrations SET name = '0002_renamed.sql' WHERE version = 2",
       "migration 2 does not match applied name or checksum"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto db = OpenUnmigrated(dir.Sub("ClinicalImages.sqlite"));
    ASSERT_TRUE(db);
    ASSERT_TRUE(sql::ApplyMigrations(ctx_, **db, FirstMigrations(3)));
    ASSERT_TRUE((*db)->Exec(c.tamper));
    Status applied = ApplyMigrations(ctx_, **db);
    ASSERT_FALSE(applied) << c.want;
    EXPECT_EQ(applied.error().message(), c.want);
    EXPECT_EQ(testing::QueryRows(**db, "SELECT MAX(version) FROM schema_migrations"),
              std::vector<std::string>{"3"});
    EXPECT_EQ(testing::QueryRows(**db,
                                 "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                 "'classification_runs'"),
              std::vector<std::string>{"0"});
  }
}

TEST_F(ApplyMigrationsTest, FailingScriptLeavesNothingBehind) {
  std::vector<sql::Migration> migrations = FirstMigrations(1);
  // This script creates a table and bumps user_version before failing; all of it is undone and the
  // error is prefixed with "apply <name>: ".
  migrations.push_back(sql::Migration{
      2, "0002_broken.sql",
      "CREATE TABLE half_done (x TEXT); PRAGMA user_version = 2; SELECT no_such_function();"});
  Status applied = sql::ApplyMigrations(ctx_, *db_, migrations);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message(), "apply 0002_broken.sql: no such function: no_such_function");
  EXPECT_EQ(Rows("SELECT version FROM schema_migrations"), std::vector<std::string>{"1"});
  EXPECT_EQ(One("PRAGMA user_version"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM sqlite_master WHERE name = 'half_done'"), "0");
}

// A recorded version 9 with user_version 9 is left alone: the run succeeds and does not lower
// user_version to 8.
TEST_F(ApplyMigrationsTest, VersionUnknownToProgramIsIgnored) {
  ASSERT_TRUE(ApplyMigrations(ctx_, *db_));
  ASSERT_TRUE(db_->Exec(
      "INSERT INTO schema_migrations VALUES (9, '0009_newer.sql', printf('%064d', 9), 'x');"
      "PRAGMA user_version = 9;"));
  Status applied = ApplyMigrations(ctx_, *db_);
  EXPECT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(One("PRAGMA user_version"), "9");
}

// Version 1 kept one row per original and type; version 2 keeps each
// content once and links it to every original that produced it.
TEST_F(ApplyMigrationsTest, DerivativeSplitKeepsFirstLayoutRows) {
  ASSERT_TRUE(sql::ApplyMigrations(ctx_, *db_, FirstMigrations(1)));
  const std::string hash_a(64, 'a');
  const std::string hash_b(64, 'b');
  // Seeds the version 1 layout: d1 and d2 are previews of different originals sharing content
  // hash_a, and d3 is a thumbnail of o1 with hash_b and NULL dimensions.
  Status seeded = db_->Exec(
      "INSERT INTO image_objects (id, content_sha256, media_type, byte_size, storage_key, "
      "imported_at, original_filename) VALUES "
      "('o1', printf('%064d', 1), 'image/heic', 10, 'Originals/o1', '2025-03-01T10:00:00Z', "
      "'a.heic'), "
      "('o2', printf('%064d', 2), 'image/heic', 20, 'Originals/o2', '2025-03-01T10:00:00Z', "
      "'b.heic');"
      "INSERT INTO image_derivatives (id, image_object_id, derivative_type, content_sha256, "
      "media_type, byte_size, storage_key, width_pixels, height_pixels, created_at, tool_name, "
      "tool_version, parameters_json) VALUES "
      "('d1', 'o1', 'preview', '" +
      hash_a +
      "', 'image/jpeg', 5, 'Derivatives/d1', 640, 480, 't1', 'sips', '1', '{\"q\":80}'), "
      "('d2', 'o2', 'preview', '" +
      hash_a +
      "', 'image/jpeg', 5, 'Derivatives/d2', 640, 480, 't2', 'sips', '2', '{}'), "
      "('d3', 'o1', 'thumbnail', '" +
      hash_b + "', 'image/jpeg', 3, 'Thumbnails/d3', NULL, NULL, 't3', 'portable', '3', '{}');");
  ASSERT_TRUE(seeded) << seeded.error().message();

  Status applied = ApplyMigrations(ctx_, *db_);
  ASSERT_TRUE(applied) << applied.error().message();

  // The shared preview collapses into one row under id d1, d2 disappears, and d3's NULL dimensions
  // survive.
  EXPECT_EQ(Rows("SELECT id, content_sha256, media_type, byte_size, storage_key, width_pixels, "
                 "height_pixels, created_at FROM image_derivatives ORDER BY id"),
            (std::vector<std::string>{
                "d1|" + hash_a + "|image/jpeg|5|Derivatives/d1|640|480|t1",
                "d3|" + hash_b + "|image/jpeg|3|Thumbnails/d3|NULL|NULL|t3",
            }));
  // Each former row becomes a link that keeps its own tool, version, parameters and time, so o2's
  // link to d1 carries d2's values (version 2, {}, t2).
  EXPECT_EQ(Rows("SELECT image_object_id, derivative_id, derivative_type, tool_name, "
                 "tool_version, parameters_json, created_at FROM image_derivations "
                 "ORDER BY image_object_id, derivative_id"),
            (std::vector<std::string>{
                "o1|d1|preview|sips|1|{\"q\":80}|t1",
                "o1|d3|thumbnail|portable|3|{}|t3",
                "o2|d1|preview|sips|2|{}|t2",
            }));
  // No phase1_image_derivatives table is left behind, and foreign_key_check finds no dangling
  // link.
  EXPECT_EQ(One("SELECT COUNT(*) FROM sqlite_master WHERE name = 'phase1_image_derivatives'"), "0");
  EXPECT_EQ(Rows("PRAGMA foreign_key_check"), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::clinicalimage::store
