#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "journal/ledger/stored_time.h"
#include "journal/ledger/transaction_store.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

// Opening ledgers that exist on disk, and the schema a new one gets.
namespace corvane::journal::ledger {
namespace {

using testing::ExpectStoreSettings;
using testing::QueryOne;
using testing::QueryRows;

// sqlite_master's SQL for a new ledger (version 4), by object name, exactly
// as the store made it before its schema moved into migrations/*.sql.
const std::vector<std::string> kTodaysSchema = {
    R"sql(CREATE TABLE journal_clarifications (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id),
  question TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'answered', 'dismissed')),
  created_at TEXT NOT NULL,
  resolved_at TEXT
))sql",
    R"sql(CREATE TABLE journal_continuity (
  id TEXT PRIMARY KEY,
  raw_intake_id TEXT NOT NULL REFERENCES raw_intakes(id),
  raw_text TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('open', 'consumed', 'dismissed')),
  created_at TEXT NOT NULL,
  resolved_at TEXT
))sql",
    R"sql(CREATE TABLE journal_drafts (
  transaction_id TEXT PRIMARY KEY REFERENCES journal_transactions(id),
  extraction_json TEXT NOT NULL,
  summary TEXT NOT NULL,
  ambiguities_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE journal_entries (
  id TEXT PRIMARY KEY,
  operation_id TEXT NOT NULL UNIQUE REFERENCES journal_operations(id),
  category TEXT NOT NULL,
  occurred_on TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  raw_intake_id TEXT NOT NULL REFERENCES raw_intakes(id),
  payload_json TEXT NOT NULL,
  lifecycle TEXT NOT NULL CHECK (lifecycle IN ('active', 'superseded', 'cancelled', 'moved')),
  superseded_by TEXT REFERENCES journal_entries(id)
))sql",
    R"sql(CREATE INDEX journal_entries_category_date ON journal_entries(category, occurred_on))sql",
    R"sql(CREATE INDEX journal_entries_effective ON journal_entries(category, occurred_on, lifecycle, superseded_by))sql",
    R"sql(CREATE TABLE journal_entry_items (
  id TEXT PRIMARY KEY,
  entry_id TEXT NOT NULL REFERENCES journal_entries(id),
  canonical_name TEXT,
  original_name TEXT,
  amount REAL,
  unit TEXT,
  payload_json TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE journal_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id),
  event_type TEXT NOT NULL,
  event_at TEXT NOT NULL,
  detail_json TEXT NOT NULL
))sql",
    R"sql(CREATE UNIQUE INDEX journal_one_open_clarification ON journal_clarifications(status) WHERE status = 'open')sql",
    R"sql(CREATE UNIQUE INDEX journal_one_open_continuity ON journal_continuity(status) WHERE status = 'open')sql",
    R"sql(CREATE TABLE journal_operations (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id),
  sequence INTEGER NOT NULL,
  category TEXT NOT NULL,
  action TEXT NOT NULL CHECK (action IN ('add', 'replace', 'correct', 'cancel', 'move')),
  occurred_on TEXT NOT NULL,
  destination_date TEXT,
  target_entry_id TEXT,
  payload_json TEXT NOT NULL,
  confidence REAL NOT NULL CHECK (confidence >= 0 AND confidence <= 1),
  requires_review INTEGER NOT NULL CHECK (requires_review IN (0, 1)),
  UNIQUE (transaction_id, sequence)
))sql",
    R"sql(CREATE INDEX journal_operations_target ON journal_operations(target_entry_id))sql",
    R"sql(CREATE INDEX journal_operations_transaction ON journal_operations(transaction_id, sequence))sql",
    R"sql(CREATE TABLE journal_projections (
  transaction_id TEXT PRIMARY KEY REFERENCES journal_transactions(id),
  day_lines TEXT NOT NULL CHECK (day_lines IN ('missing', 'written')),
  fhir TEXT NOT NULL CHECK (fhir IN ('none', 'missing', 'written')),
  updated_at TEXT NOT NULL
))sql",
    R"sql(CREATE INDEX journal_projections_incomplete ON journal_projections(transaction_id) WHERE day_lines = 'missing' OR fhir = 'missing')sql",
    R"sql(CREATE TABLE journal_receipt_entries (
  receipt_id TEXT NOT NULL REFERENCES journal_receipts(id),
  entry_id TEXT NOT NULL REFERENCES journal_entries(id),
  PRIMARY KEY (receipt_id, entry_id)
))sql",
    R"sql(CREATE TABLE journal_receipts (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL UNIQUE REFERENCES journal_transactions(id),
  committed_at TEXT NOT NULL,
  operation_count INTEGER NOT NULL,
  effective_dates_json TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE journal_transactions (
  id TEXT PRIMARY KEY,
  raw_intake_id TEXT NOT NULL REFERENCES raw_intakes(id),
  state TEXT NOT NULL CHECK (state IN
    ('parsing', 'pending', 'committed', 'cancelled', 'failed', 'needs_clarification')),
  contract_version TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  committed_at TEXT,
  receipt_id TEXT UNIQUE
))sql",
    R"sql(CREATE INDEX journal_transactions_raw ON journal_transactions(raw_intake_id))sql",
    R"sql(CREATE TABLE legacy_imports (
  source_entry_id TEXT PRIMARY KEY,
  source_path TEXT NOT NULL,
  imported_at TEXT NOT NULL,
  transaction_id TEXT NOT NULL REFERENCES journal_transactions(id)
))sql",
    R"sql(CREATE TABLE raw_intakes (
  id TEXT PRIMARY KEY,
  received_at TEXT NOT NULL,
  source TEXT NOT NULL,
  language TEXT NOT NULL,
  raw_text TEXT NOT NULL,
  sha256 TEXT NOT NULL
))sql",
    R"sql(CREATE INDEX raw_intakes_hash ON raw_intakes(sha256))sql",
    R"sql(CREATE TABLE schema_version (
  version INTEGER PRIMARY KEY,
  applied_at TEXT NOT NULL
))sql",
    R"sql(CREATE TABLE sqlite_sequence(name,seq))sql",
};

// What the migrations after the first add, by object name.
const char* const kImportedFilesSchema = R"sql(CREATE TABLE journal_imported_files (
  path TEXT PRIMARY KEY,
  size_bytes INTEGER NOT NULL CHECK (size_bytes >= 0),
  modified_ns INTEGER NOT NULL,
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64),
  skipped_json TEXT NOT NULL,
  imported_at TEXT NOT NULL
))sql";

// Every ledger's schema once it is opened: today's, without the two
// indexes that repeated others, and the later tables.
std::vector<std::string> MigratedSchema() {
  std::vector<std::string> schema;
  for (const std::string& statement : kTodaysSchema) {
    if (statement.starts_with("CREATE INDEX journal_entries_category_date ") ||
        statement.starts_with("CREATE INDEX journal_operations_transaction ")) {
      continue;
    }
    schema.push_back(statement);
  }
  auto after = std::find_if(schema.begin(), schema.end(), [](const std::string& statement) {
    return statement.starts_with("CREATE TABLE journal_events ");
  });
  schema.insert(after + 1, kImportedFilesSchema);
  return schema;
}

// Version 3, the first on disk, had everything but journal_projections and
// its index. SQLite makes sqlite_sequence itself, for journal_events.
std::vector<std::string> SchemaOfVersion(int version) {
  std::vector<std::string> schema;
  for (const std::string& statement : kTodaysSchema) {
    if (statement.starts_with("CREATE TABLE sqlite_sequence")) continue;
    if (version == 3 && statement.find("journal_projections") != std::string::npos) continue;
    schema.push_back(statement);
  }
  return schema;
}

// The objects the ledger owns (the migration books aside), by name.
constexpr const char* kSchema =
    "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL "
    "AND name NOT LIKE '%schema_migrations%' ORDER BY name";

// A committed message with its event and an open clarification.
constexpr const char* kRows = R"sql(
INSERT INTO raw_intakes VALUES ('intake-1', '2026-12-15T09:00:00Z', 'chat', 'en', 'oatmeal',
  printf('%064d', 1));
INSERT INTO journal_transactions VALUES ('tx-1', 'intake-1', 'committed',
  'voice-journal-operations/1', '2026-12-15T09:00:00Z', '2026-12-15T09:00:01.5Z',
  '2026-12-15T09:00:01.5Z', NULL);
INSERT INTO journal_events (transaction_id, event_type, event_at, detail_json)
  VALUES ('tx-1', 'draft_created', '2026-12-15T09:00:00Z', '{}');
INSERT INTO journal_clarifications VALUES ('c-1', 'tx-1', 'Which day?', 'open',
  '2026-12-15T09:00:02Z', NULL);
)sql";

// Every row of every ledger table but the version books.
std::vector<std::string> Data(sql::Database& db) {
  std::vector<std::string> rows;
  for (const std::string& table :
       QueryRows(db,
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                 "'sqlite_%' AND name NOT IN ('schema_version', 'schema_migrations') "
                 "ORDER BY name")) {
    for (const std::string& row : QueryRows(db, "SELECT * FROM " + table)) {
      rows.push_back(table + " " + row);
    }
  }
  return rows;
}

// Everything a second open could change.
constexpr const char* kEverything =
    "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master "
    "UNION ALL SELECT version || ' ' || name || ' ' || checksum_sha256 || ' ' || applied_at "
    "FROM schema_migrations "
    "UNION ALL SELECT version || ' ' || applied_at FROM schema_version";

// A time the open itself wrote: the stored-time form, and about now.
void ExpectWrittenNow(const std::string& applied_at) {
  const Time parsed = ParseStoredTime(applied_at);
  EXPECT_EQ(StoredTime(parsed), applied_at);
  EXPECT_LT(std::abs(Now().UnixSeconds() - parsed.UnixSeconds()), 600) << applied_at;
}

TEST(LedgerOpenTest, EveryLedgerOnDiskEndsWithTodaysSchemaAndKeepsItsRows) {
  struct Case {
    std::string name;
    int version;  // of the ledger made by the code before migrations; 0: none
    bool rows;
    // schema_version before the open writes its own row, if it does.
    std::vector<std::string> versions;
  };
  const std::vector<Case> cases = {
      {"new", 0, false, {}},
      {"version 3 with rows", 3, true, {"3|2026-12-15T08:00:00Z"}},
      {"version 4", 4, false, {"4|2026-12-15T20:00:00.125Z"}},
      {"version 4 with rows", 4, true, {"4|2026-12-15T20:00:00.125Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.Sub("Journals.sqlite");
    std::vector<std::string> data;
    if (c.version > 0) {
      auto db = sql::Database::Open(path);
      ASSERT_TRUE(db) << db.error().message();
      for (const std::string& statement : SchemaOfVersion(c.version)) {
        Status made = (*db)->Exec(statement);
        ASSERT_TRUE(made) << made.error().message();
      }
      const std::string& row = c.versions[0];
      ASSERT_TRUE((*db)->Exec("INSERT INTO schema_version VALUES (" + row.substr(0, 1) + ", '" +
                              row.substr(2) + "')"));
      if (c.rows) {
        ASSERT_TRUE((*db)->Exec(kRows));
        if (c.version == 4) {
          ASSERT_TRUE(
              (*db)->Exec("INSERT INTO journal_projections VALUES "
                          "('tx-1', 'written', 'none', '2026-12-15T09:00:01.5Z')"));
        }
      }
      data = Data(**db);
      ASSERT_TRUE((*db)->Close());
    }

    std::vector<std::string> first;
    for (int open = 0; open < 2; ++open) {
      auto store = OpenTransactionStore(path);
      ASSERT_TRUE(store) << store.error().message();
      sql::Database& db = *(*store)->DB();
      EXPECT_EQ(QueryRows(db, kSchema), MigratedSchema());
      EXPECT_EQ(QueryRows(db, "SELECT version, name FROM schema_migrations"),
                (std::vector<std::string>{"1|0001_ledger.sql", "2|0002_imported_files.sql",
                                          "3|0003_drop_duplicate_indexes.sql"}));
      EXPECT_EQ(QueryOne(db, "PRAGMA user_version"), "3");
      ExpectStoreSettings(db);
      EXPECT_EQ(Data(db), data);

      // Earlier rows stay; a ledger without version 4 gains it, written now.
      std::vector<std::string> versions =
          QueryRows(db, "SELECT version, applied_at FROM schema_version ORDER BY version");
      if (c.version == 4) {
        EXPECT_EQ(versions, c.versions);
      } else {
        ASSERT_EQ(versions.size(), c.versions.size() + 1);
        EXPECT_EQ(std::vector<std::string>(versions.begin(), versions.end() - 1), c.versions);
        ASSERT_TRUE(versions.back().starts_with("4|")) << versions.back();
        ExpectWrittenNow(versions.back().substr(2));
      }
      if (c.rows) {
        // The store reads what an older version wrote.
        auto open_question = (*store)->OpenClarification(Context::Background());
        ASSERT_TRUE(open_question) << open_question.error().message();
        ASSERT_TRUE(open_question->has_value());
        EXPECT_EQ((*open_question)->RawText, "oatmeal");
      }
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
}  // namespace corvane::journal::ledger
