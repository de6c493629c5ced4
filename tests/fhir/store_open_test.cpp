#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fhir/store.h"
#include "journal/ledger/stored_time.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

// Opening stores that exist on disk, and the schema a new one gets.
namespace corvane::fhir {
namespace {

using testing::ExpectStoreSettings;
using testing::QueryOne;
using testing::QueryRows;

// sqlite_master's SQL for a new store, by object name, exactly as the store
// made it before its schema moved into migrations/*.sql. Run in this order,
// the statements also rebuild such a store.
const std::vector<std::string> kTodaysSchema = {
    R"sql(CREATE TABLE fhir_provenance (
  id TEXT PRIMARY KEY,
  recorded_at TEXT NOT NULL,
  actor_type TEXT NOT NULL,
  actor_identifier TEXT,
  source_type TEXT NOT NULL,
  source_id TEXT,
  activity TEXT NOT NULL,
  detail_json TEXT NOT NULL
))sql",
    R"sql(CREATE TRIGGER fhir_provenance_no_delete
BEFORE DELETE ON fhir_provenance
BEGIN
  SELECT RAISE(ABORT, 'FHIR provenance is append-only');
END)sql",
    R"sql(CREATE TRIGGER fhir_provenance_no_update
BEFORE UPDATE ON fhir_provenance
BEGIN
  SELECT RAISE(ABORT, 'FHIR provenance is append-only');
END)sql",
    R"sql(CREATE TABLE fhir_resource_versions (
  version_id TEXT PRIMARY KEY,
  resource_key TEXT NOT NULL REFERENCES fhir_resources(resource_key),
  logical_id TEXT NOT NULL,
  version_number INTEGER NOT NULL,
  resource_type TEXT NOT NULL,
  fhir_version TEXT NOT NULL,
  resource_json TEXT NOT NULL,
  source_text TEXT NOT NULL,
  source_language TEXT NOT NULL,
  assertion_status TEXT NOT NULL CHECK (assertion_status IN
    ('proposed', 'patient-reported', 'confirmed', 'refuted', 'entered-in-error')),
  recorded_at TEXT NOT NULL,
  provenance_id TEXT NOT NULL REFERENCES fhir_provenance(id),
  supersedes_version_id TEXT REFERENCES fhir_resource_versions(version_id),
  projection_id TEXT UNIQUE,
  UNIQUE (resource_key, version_number)
))sql",
    R"sql(CREATE TABLE fhir_resources (
  resource_key TEXT PRIMARY KEY,
  logical_id TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  current_version INTEGER NOT NULL,
  current_version_id TEXT NOT NULL UNIQUE,
  updated_at TEXT NOT NULL,
  UNIQUE (resource_type, logical_id)
))sql",
    R"sql(CREATE TABLE fhir_schema_version (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE fhir_source_mappings (
  source_system TEXT NOT NULL,
  source_id TEXT NOT NULL,
  resource_type TEXT NOT NULL,
  logical_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (source_system, source_id)
))sql",
    R"sql(CREATE TRIGGER fhir_versions_no_delete
BEFORE DELETE ON fhir_resource_versions
BEGIN
  SELECT RAISE(ABORT, 'FHIR versions are append-only');
END)sql",
    R"sql(CREATE TRIGGER fhir_versions_no_update
BEFORE UPDATE ON fhir_resource_versions
BEGIN
  SELECT RAISE(ABORT, 'FHIR versions are append-only');
END)sql",
    R"sql(CREATE UNIQUE INDEX fhir_versions_projection ON fhir_resource_versions(projection_id) WHERE projection_id IS NOT NULL)sql",
    R"sql(CREATE INDEX fhir_versions_type_time
  ON fhir_resource_versions(resource_type, recorded_at))sql",
};

// kTodaysSchema with what migrations added since, in name order.
std::vector<std::string> SchemaAfterMigrations() {
  std::vector<std::string> schema = kTodaysSchema;
  const auto after_mappings = std::find_if(
      schema.begin(), schema.end(),
      [](const std::string& sql) { return sql.starts_with("CREATE TABLE fhir_source_mappings"); });
  schema.insert(after_mappings + 1, R"sql(CREATE TABLE fhir_store_rewrites (
  name TEXT PRIMARY KEY,
  applied_at TEXT NOT NULL
))sql");
  return schema;
}

// The objects the store owns (the migration books aside), by name.
constexpr const char* kSchema =
    "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL "
    "AND name NOT LIKE '%schema_migrations%' ORDER BY name";

// One resource with one keyed version and its provenance.
constexpr const char* kResourceRows = R"sql(
INSERT INTO fhir_provenance VALUES ('p-1', '2026-01-02T03:04:05.5Z', 'patient', NULL,
  'journal-operation', 'op-1', 'create', '{}');
INSERT INTO fhir_resources VALUES ('Observation/x', 'x', 'Observation', 1, 'v-1',
  '2026-01-02T03:04:05.5Z');
INSERT INTO fhir_resource_versions VALUES ('v-1', 'Observation/x', 'x', 1, 'Observation',
  '4.0.1', '{"resourceType":"Observation","id":"x","status":"final"}', 'glucose 5.4', 'en',
  'confirmed', '2026-01-02T03:04:05.5Z', 'p-1', NULL, 'proj-1');
)sql";

// Every row of the three tables that hold it.
std::vector<std::string> Data(sql::Database& db) {
  std::vector<std::string> rows;
  for (const char* table : {"fhir_provenance", "fhir_resources", "fhir_resource_versions"}) {
    for (std::string& row : QueryRows(db, std::string("SELECT * FROM ") + table)) {
      rows.push_back(table + (" " + row));
    }
  }
  return rows;
}

// Everything a second open could change.
constexpr const char* kEverything =
    "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
    "UNION ALL SELECT version || ' ' || name || ' ' || checksum_sha256 || ' ' || applied_at "
    "FROM schema_migrations "
    "UNION ALL SELECT version || ' ' || applied_at FROM fhir_schema_version";

TEST(StoreOpenTest, NewAndExistingStoresEndWithTodaysSchemaAndBooks) {
  struct Case {
    std::string name;
    bool existing;  // made by the code before migrations, with one resource
  };
  for (const Case& c : std::vector<Case>{{"new", false}, {"existing", true}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Sub("ClinicalRecord.sqlite");
    std::vector<std::string> data;
    if (c.existing) {
      auto db = sql::Database::Open(path);
      ASSERT_TRUE(db) << db.error().message();
      for (const std::string& statement : kTodaysSchema) ASSERT_TRUE((*db)->Exec(statement));
      ASSERT_TRUE(
          (*db)->Exec("INSERT INTO fhir_schema_version VALUES (2, '2025-06-01T10:00:00.25Z');"));
      ASSERT_TRUE((*db)->Exec(kResourceRows));
      data = Data(**db);
      ASSERT_EQ(data.size(), 3u);
      ASSERT_TRUE((*db)->Close());
    }

    std::vector<std::string> first;
    for (int open = 0; open < 2; ++open) {
      auto store = OpenStore(path);
      ASSERT_TRUE(store) << store.error().message();
      sql::Database& db = *(*store)->DB();
      EXPECT_EQ(QueryRows(db, kSchema), SchemaAfterMigrations());
      EXPECT_EQ(QueryRows(db, "SELECT version, name FROM schema_migrations ORDER BY version"),
                (std::vector<std::string>{"1|0001_early_projection_id.sql", "2|0002_store.sql",
                                          "3|0003_store_rewrites.sql"}));
      EXPECT_EQ(QueryOne(db, "PRAGMA user_version"), "3");
      ExpectStoreSettings(db);
      if (c.existing) {
        EXPECT_EQ(Data(db), data);
        EXPECT_EQ(QueryRows(db, "SELECT * FROM fhir_schema_version"),
                  std::vector<std::string>{"2|2025-06-01T10:00:00.25Z"});
      } else {
        // The row the store wrote in C++ before: version 2, its time in the
        // form of every stored time (UTC, trailing fraction zeros dropped).
        std::vector<std::string> row =
            QueryRows(db, "SELECT version, applied_at FROM fhir_schema_version");
        ASSERT_EQ(row.size(), 1u);
        ASSERT_TRUE(row[0].starts_with("2|"));
        const std::string applied_at = row[0].substr(2);
        const Time parsed = journal::ledger::ParseStoredTime(applied_at);
        EXPECT_EQ(journal::ledger::StoredTime(parsed), applied_at);
        EXPECT_LT(std::abs(Now().UnixSeconds() - parsed.UnixSeconds()), 600) << applied_at;
      }
      IntegrityResult integrity;
      Status verified = (*store)->Verify(Context::Background(), &integrity);
      EXPECT_TRUE(verified) << verified.error().message();
      if (open == 0) {
        first = QueryRows(db, kEverything);
      } else {
        EXPECT_EQ(QueryRows(db, kEverything), first) << "a second open changes nothing";
      }
      ASSERT_TRUE((*store)->Close());
    }
  }
}

}  // namespace
}  // namespace corvane::fhir
