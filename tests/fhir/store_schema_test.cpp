#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fhir/store.h"
#include "fhir/store_fixture.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

// A store in an older layout migrated on open, and the checks that refuse an
// unusable one.
namespace corvane::fhir {
namespace {

// The objects of the schema, with their SQL, for before/after comparisons.
constexpr const char* kSchemaDump = "SELECT type, name, sql FROM sqlite_master ORDER BY name";

TEST(StoreMigrationTest, OlderLayoutGainsProjectionIDOnce) {
  testing::TempDir dir;
  const std::string path = dir.Sub("ClinicalRecord.sqlite");
  {
    auto db = sql::Database::Open(path);
    ASSERT_TRUE(db) << db.error().message();
    // The layout before versions carried an idempotence key, with one
    // resource already stored.
    ASSERT_TRUE((*db)->Exec(R"sql(
CREATE TABLE fhir_schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT NULL);
INSERT INTO fhir_schema_version VALUES (1, '2025-01-01T00:00:00Z');
CREATE TABLE fhir_provenance (id TEXT PRIMARY KEY, recorded_at TEXT NOT NULL,
  actor_type TEXT NOT NULL, actor_identifier TEXT, source_type TEXT NOT NULL, source_id TEXT,
  activity TEXT NOT NULL, detail_json TEXT NOT NULL);
CREATE TABLE fhir_resources (resource_key TEXT PRIMARY KEY, logical_id TEXT NOT NULL,
  resource_type TEXT NOT NULL, current_version INTEGER NOT NULL,
  current_version_id TEXT NOT NULL UNIQUE, updated_at TEXT NOT NULL,
  UNIQUE (resource_type, logical_id));
CREATE TABLE fhir_resource_versions (version_id TEXT PRIMARY KEY,
  resource_key TEXT NOT NULL REFERENCES fhir_resources(resource_key), logical_id TEXT NOT NULL,
  version_number INTEGER NOT NULL, resource_type TEXT NOT NULL, fhir_version TEXT NOT NULL,
  resource_json TEXT NOT NULL, source_text TEXT NOT NULL, source_language TEXT NOT NULL,
  assertion_status TEXT NOT NULL, recorded_at TEXT NOT NULL,
  provenance_id TEXT NOT NULL REFERENCES fhir_provenance(id),
  supersedes_version_id TEXT REFERENCES fhir_resource_versions(version_id),
  UNIQUE (resource_key, version_number));
INSERT INTO fhir_provenance VALUES ('p-old', '2025-01-01T00:00:00Z', 'patient', NULL, 'journal',
  NULL, 'create', '{}');
INSERT INTO fhir_resources VALUES ('Observation/old', 'old', 'Observation', 1, 'v-old',
  '2025-01-01T00:00:00Z');
INSERT INTO fhir_resource_versions VALUES ('v-old', 'Observation/old', 'old', 1, 'Observation',
  '4.0.1', '{"resourceType":"Observation","id":"old"}', 'old text', 'en', 'confirmed',
  '2025-01-01T00:00:00Z', 'p-old', NULL);
)sql"));
    ASSERT_TRUE((*db)->Close());
  }

  std::vector<std::string> migrated;
  {
    auto store = OpenStore(path);
    ASSERT_TRUE(store) << store.error().message();
    sql::Database* db = (*store)->DB();
    EXPECT_EQ(QueryRows(db,
                        "SELECT name, type, pk FROM pragma_table_info('fhir_resource_versions') "
                        "WHERE name = 'projection_id'"),
              std::vector<std::string>{"projection_id|TEXT|0"});
    EXPECT_EQ(
        QueryRows(db, "SELECT sql FROM sqlite_master WHERE name = 'fhir_versions_projection'"),
        std::vector<std::string>{"CREATE UNIQUE INDEX fhir_versions_projection "
                                 "ON fhir_resource_versions(projection_id) "
                                 "WHERE projection_id IS NOT NULL"});
    EXPECT_EQ(QueryRows(db, "SELECT version FROM fhir_schema_version ORDER BY version"),
              (std::vector<std::string>{"1", "2"}));
    // Only version 1 was recorded before; the open added version 2.
    // Step 1 (the column) ran here, unlike on a new store.
    EXPECT_EQ(QueryRows(db, "SELECT version FROM schema_migrations ORDER BY version"),
              (std::vector<std::string>{"1", "2", "3"}));
    IntegrityResult integrity;
    Status verified = (*store)->Verify(Context::Background(), &integrity);
    EXPECT_TRUE(verified) << verified.error().message();
    migrated = QueryRows(db, kSchemaDump);
    ASSERT_TRUE((*store)->Close());
  }

  auto store = OpenStore(path);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(QueryRows((*store)->DB(), kSchemaDump), migrated);
  EXPECT_EQ(QueryRows((*store)->DB(), "SELECT COUNT(*) FROM fhir_schema_version"),
            std::vector<std::string>{"2"});

  // The old resource carries on, now with keyed versions.
  auto next = (*store)->Put(Context::Background(), Input(Observation("old"), "op-9"));
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(next->VersionNumber, 2);
  EXPECT_EQ(next->Supersedes, "v-old");
  auto again = (*store)->Put(Context::Background(), Input(Observation("old"), "op-9"));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->VersionID, next->VersionID);
  ASSERT_TRUE((*store)->Close());
}

TEST(StoreVerifyTest, ReportsWhatMakesTheStoreUnusable) {
  struct Case {
    std::string name;
    std::string damage;  // run on a raw connection between two opens
    IntegrityResult expected;
    std::string error;  // empty: sound
  };
  const std::vector<Case> cases = {
      {"fresh", "", {2, "ok", 0}, ""},
      // Opening again offers version 2 but keeps the newer row.
      {"newer schema",
       "INSERT INTO fhir_schema_version VALUES (3, '2026-01-01T00:00:00Z')",
       {3, "ok", 0},
       R"(FHIR store integrity failed: schema=3 integrity="ok" foreign_keys=0)"},
      // A version naming a resource and a provenance record that do not
      // exist breaks two references.
      {"broken references",
       "INSERT INTO fhir_resource_versions (version_id, resource_key, logical_id, version_number, "
       "resource_type, fhir_version, resource_json, source_text, source_language, "
       "assertion_status, recorded_at, provenance_id) VALUES ('v-orphan', 'Observation/none', "
       "'none', 1, 'Observation', '4.0.1', '{}', 't', 'en', 'confirmed', "
       "'2026-01-01T00:00:00Z', 'p-none')",
       {2, "ok", 2},
       R"(FHIR store integrity failed: schema=2 integrity="ok" foreign_keys=2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Sub("ClinicalRecord.sqlite");
    {
      auto store = OpenStore(path);
      ASSERT_TRUE(store) << store.error().message();
      auto put = (*store)->Put(Context::Background(), Input(Observation("x")));
      ASSERT_TRUE(put) << put.error().message();
      ASSERT_TRUE((*store)->Close());
    }
    if (!c.damage.empty()) {
      auto raw = sql::Database::Open(path);
      ASSERT_TRUE(raw) << raw.error().message();
      Status damaged = (*raw)->Exec("PRAGMA foreign_keys = OFF; " + c.damage);
      ASSERT_TRUE(damaged) << damaged.error().message();
      ASSERT_TRUE((*raw)->Close());
    }
    auto store = OpenStore(path);
    ASSERT_TRUE(store) << store.error().message();
    IntegrityResult result;
    Status verified = (*store)->Verify(Context::Background(), &result);
    EXPECT_EQ(result.SchemaVersion, c.expected.SchemaVersion);
    EXPECT_EQ(result.IntegrityMessage, c.expected.IntegrityMessage);
    EXPECT_EQ(result.ForeignKeyViolations, c.expected.ForeignKeyViolations);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error().message();
    } else {
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error().message(), c.error);
    }
    ASSERT_TRUE((*store)->Close());
  }
}

}  // namespace
}  // namespace corvane::fhir
