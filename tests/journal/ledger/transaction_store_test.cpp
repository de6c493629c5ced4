/*
 * Checks that opening the transaction store creates the full ledger schema, connection settings
 * and data folder, that reopening and failed opens behave, and how raw intakes, drafts,
 * clarifications and continuity fragments are stored. TransactionStoreTest builds on the ledger
 * fixture with helpers that save an intake or an empty draft at a fixed instant. Most assertions
 * compare rows read back with plain SQL, so the stored formats are pinned down exactly: UTC
 * timestamps, JSON columns, NULLs and state strings. The clarification and continuity tests depend
 * on a fixed call order, because each new open row dismisses the previous one.
 */
#include "journal/ledger/transaction_store.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/json.h"
#include "journal/ledger/ledger_fixture.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::journal::ledger {
namespace {

// 08:15:30.5 at a fixed +3600 s offset; it is stored in UTC as kNowStored, 08:15:30.5 − 1 h =
// 07:15:30.5Z.
const Time kNow = Time::Date(2026, 3, 1, 8, 15, 30, 500000000, Zone::Fixed(3600));
constexpr const char* kNowStored = "2026-03-01T07:15:30.5Z";

class TransactionStoreTest : public LedgerTest {
 protected:
  // Runs raw SQL directly on the database, bypassing the store's checks, so only schema
  // constraints can refuse it.
  Status Exec(const std::string& sql) { return store_->DB()->Exec(sql); }

  // Saves an intake received at kNow with language "und" and a 64-character hash, reports failure
  // without aborting, and returns the saved record.
  RawIntake Intake(const std::string& id, const std::string& text = "text") {
    RawIntake intake{id, kNow, "chat", "und", text, std::string(64, 'a')};
    Status saved = store_->SaveRawIntake(ctx_, intake);
    EXPECT_TRUE(saved) << saved.error().message();
    return intake;
  }
  // Saves an empty extraction as draft tx for the given intake. ASSERT_TRUE only returns from this
  // helper, so the caller keeps running after a failure.
  void Draft(const std::string& tx, const std::string& intake) {
    intake::OperationExtraction extraction;
    Status saved = store_->SaveDraft(ctx_, tx, intake, extraction, kNow);
    ASSERT_TRUE(saved) << saved.error().message();
  }
};

// Column "name TYPE [NOT NULL] [PK]" per table, in declaration order.
const std::map<std::string, std::vector<std::string>>& ExpectedColumns() {
  // Heap-allocated and never freed, so the reference stays valid through static destruction.
  // Because std::map iterates in key order, the table list matches the ORDER BY name query below.
  static const auto* columns = new std::map<std::string, std::vector<std::string>>{
      {"schema_version", {"version INTEGER PK", "applied_at TEXT NOT NULL"}},
      {"raw_intakes",
       {"id TEXT PK", "received_at TEXT NOT NULL", "source TEXT NOT NULL", "language TEXT NOT NULL",
        "raw_text TEXT NOT NULL", "sha256 TEXT NOT NULL"}},
      {"journal_transactions",
       {"id TEXT PK", "raw_intake_id TEXT NOT NULL", "state TEXT NOT NULL",
        "contract_version TEXT NOT NULL", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL",
        "committed_at TEXT", "receipt_id TEXT"}},
      {"journal_operations",
       {"id TEXT PK", "transaction_id TEXT NOT NULL", "sequence INTEGER NOT NULL",
        "category TEXT NOT NULL", "action TEXT NOT NULL", "occurred_on TEXT NOT NULL",
        "destination_date TEXT", "target_entry_id TEXT", "payload_json TEXT NOT NULL",
        "confidence REAL NOT NULL", "requires_review INTEGER NOT NULL"}},
      {"journal_entries",
       {"id TEXT PK", "operation_id TEXT NOT NULL", "category TEXT NOT NULL",
        "occurred_on TEXT NOT NULL", "recorded_at TEXT NOT NULL", "raw_intake_id TEXT NOT NULL",
        "payload_json TEXT NOT NULL", "lifecycle TEXT NOT NULL", "superseded_by TEXT"}},
      {"journal_entry_items",
       {"id TEXT PK", "entry_id TEXT NOT NULL", "canonical_name TEXT", "original_name TEXT",
        "amount REAL", "unit TEXT", "payload_json TEXT NOT NULL"}},
      {"journal_receipts",
       {"id TEXT PK", "transaction_id TEXT NOT NULL", "committed_at TEXT NOT NULL",
        "operation_count INTEGER NOT NULL", "effective_dates_json TEXT NOT NULL"}},
      {"journal_receipt_entries", {"receipt_id TEXT NOT NULL PK", "entry_id TEXT NOT NULL PK"}},
      {"journal_drafts",
       {"transaction_id TEXT PK", "extraction_json TEXT NOT NULL", "summary TEXT NOT NULL",
        "ambiguities_json TEXT NOT NULL", "created_at TEXT NOT NULL", "updated_at TEXT NOT NULL"}},
      {"journal_events",
       {"id INTEGER PK", "transaction_id TEXT NOT NULL", "event_type TEXT NOT NULL",
        "event_at TEXT NOT NULL", "detail_json TEXT NOT NULL"}},
      {"journal_clarifications",
       {"id TEXT PK", "transaction_id TEXT NOT NULL", "question TEXT NOT NULL",
        "status TEXT NOT NULL", "created_at TEXT NOT NULL", "resolved_at TEXT"}},
      {"journal_continuity",
       {"id TEXT PK", "raw_intake_id TEXT NOT NULL", "raw_text TEXT NOT NULL",
        "status TEXT NOT NULL", "created_at TEXT NOT NULL", "resolved_at TEXT"}},
      {"legacy_imports",
       {"source_entry_id TEXT PK", "source_path TEXT NOT NULL", "imported_at TEXT NOT NULL",
        "transaction_id TEXT NOT NULL"}},
      {"journal_imported_files",
       {"path TEXT PK", "size_bytes INTEGER NOT NULL", "modified_ns INTEGER NOT NULL",
        "sha256 TEXT NOT NULL", "skipped_json TEXT NOT NULL", "imported_at TEXT NOT NULL"}},
      {"journal_projections",
       {"transaction_id TEXT PK", "day_lines TEXT NOT NULL", "fhir TEXT NOT NULL",
        "updated_at TEXT NOT NULL"}},
  };
  return *columns;
}

TEST_F(TransactionStoreTest, CreatesTheWholeSchema) {
  std::vector<std::string> tables;
  // sqlite_ internal tables are excluded as well, so only the ledger's own tables are counted.
  for (const auto& [name, columns] : ExpectedColumns()) tables.push_back(name);
  // schema_migrations is the opener's (sql::OpenStore), not the ledger's.
  EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE type = 'table' "
                 "AND name NOT LIKE 'sqlite_%' AND name != 'schema_migrations' ORDER BY name"),
            tables);

  for (const auto& [table, expected] : ExpectedColumns()) {
    std::vector<std::string> columns;
    for (const std::string& row :
         Rows("SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NOT NULL' ELSE '' END"
              " || CASE WHEN pk > 0 THEN ' PK' ELSE '' END FROM pragma_table_info(?) ORDER BY cid",
              table)) {
      columns.push_back(row);
    }
    EXPECT_EQ(columns, expected) << table;
  }

  // Our indexes in creation order: name|table|unique|partial|columns.
  EXPECT_EQ(Rows("SELECT m.name, m.tbl_name, l.\"unique\", l.partial, "
                 "(SELECT group_concat(name, ',') FROM "
                 "  (SELECT name FROM pragma_index_info(m.name) ORDER BY seqno)) "
                 "FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) l ON l.name = m.name "
                 "WHERE m.type = 'index' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.rowid"),
            (std::vector<std::string>{
                "journal_entries_effective|journal_entries|0|0|"
                "category,occurred_on,lifecycle,superseded_by",
                "journal_transactions_raw|journal_transactions|0|0|raw_intake_id",
                "raw_intakes_hash|raw_intakes|0|0|sha256",
                "journal_operations_target|journal_operations|0|0|target_entry_id",
                "journal_one_open_clarification|journal_clarifications|1|1|status",
                "journal_one_open_continuity|journal_continuity|1|1|status",
                "journal_projections_incomplete|journal_projections|0|1|transaction_id",
            }));

  auto version = Rows("SELECT version, applied_at FROM schema_version");
  ASSERT_EQ(version.size(), 1u);
  // A version of 4 and an applied_at that parses as RFC 3339; substr(2) skips "4|", which holds
  // only for a one-digit version.
  EXPECT_TRUE(version[0].starts_with("4|")) << version[0];
  EXPECT_TRUE(ParseRFC3339(version[0].substr(2))) << version[0];

  // The connection's pragmas, and the folder the store made.
  EXPECT_EQ(One("PRAGMA foreign_keys"), "1");
  // SQLite reports WAL journaling, and synchronous 2 is FULL.
  EXPECT_EQ(One("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(One("PRAGMA synchronous"), "2");
  auto info = Stat(dir_.Sub("data/journal"));
  ASSERT_TRUE(info);
  // The data folder is created for the owner only.
  EXPECT_EQ(info->mode, 0700u);
}

TEST_F(TransactionStoreTest, ReopeningChangesNothing) {
  Intake("intake-1");
  // Captures the schema text, the version row and the intake count before closing, so the reopen
  // can be shown to neither re-run migrations nor rewrite applied_at.
  const auto schema = Rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid");
  const auto version = Rows("SELECT version, applied_at FROM schema_version");
  ASSERT_TRUE(store_->Close());

  auto reopened = OpenTransactionStore(path_);
  ASSERT_TRUE(reopened) << reopened.error().message();
  // The reopened store replaces the fixture's, so fixture teardown then acts on the live store.
  store_ = std::move(*reopened);
  EXPECT_EQ(Rows("SELECT type, name, sql FROM sqlite_master ORDER BY rowid"), schema);
  EXPECT_EQ(Rows("SELECT version, applied_at FROM schema_version"), version);
  EXPECT_EQ(One("SELECT count(*) FROM raw_intakes"), "1");
}

TEST(TransactionStoreOpenTest, FailsWhenTheDirectoryCannotBeMade) {
  testing::TempDir dir;
  // "file" is a regular file, so the parent directories of file/sub/Journals.sqlite cannot be
  // created.
  testing::WriteTextFile(dir.Sub("file"), "x");
  auto store = OpenTransactionStore(dir.Sub("file/sub/Journals.sqlite"));
  ASSERT_FALSE(store);
  // The error names the mkdir path that failed.
  EXPECT_TRUE(store.error().message().starts_with("mkdir " + dir.Sub("file") + ": "))
      << store.error().message();
}

TEST(TransactionStoreOpenTest, AFailingSchemaStatementKeepsNothing) {
  testing::TempDir dir;
  const std::string path = dir.Sub("Journals.sqlite");
  {
    // An older raw_intakes without the hashed column: its index cannot be made.
    auto db = sql::Database::Open(path);
    ASSERT_TRUE(db);
    // An older raw_intakes table without sha256 makes the script's index on that column fail
    // partway through.
    ASSERT_TRUE((*db)->Exec("CREATE TABLE raw_intakes (id TEXT PRIMARY KEY)"));
  }
  auto store = OpenTransactionStore(path);
  ASSERT_FALSE(store);
  // The message wraps the failure as migrate, then the script name, then the SQLite error.
  EXPECT_EQ(store.error().message(),
            "migrate " + path + ": apply 0001_ledger.sql: no such column: sha256");

  // Only the empty migration books join what was there, so the next open
  // runs the script again.
  auto db = sql::Database::Open(path);
  ASSERT_TRUE(db);
  sql::Lease lease = (*db)->Acquire();
  auto tables = lease.QueryOne(
      "SELECT group_concat(name) FROM sqlite_master WHERE name NOT LIKE '%schema_migrations%'");
  ASSERT_TRUE(tables);
  // Only the pre-existing table and its automatic primary-key index remain; everything else the
  // script created was rolled back.
  EXPECT_EQ(tables->ColumnText(0), "raw_intakes,sqlite_autoindex_raw_intakes_1");
  auto booked = lease.QueryOne("SELECT COUNT(*) FROM schema_migrations");
  ASSERT_TRUE(booked);
  // No migration is recorded, so the next open runs 0001_ledger.sql again.
  EXPECT_EQ(booked->ColumnInt64(0), 0);
}

TEST_F(TransactionStoreTest, SavesRawIntakesAndTheirLanguage) {
  Intake("intake-1", "Ел овсянку");
  // SELECT * returns every column in declaration order, and received_at is normalized to UTC.
  EXPECT_EQ(One("SELECT * FROM raw_intakes"),
            std::string("intake-1|") + kNowStored + "|chat|und|Ел овсянку|" + std::string(64, 'a'));

  Status duplicate =
      store_->SaveRawIntake(ctx_, RawIntake{"intake-1", kNow, "chat", "und", "", ""});
  ASSERT_FALSE(duplicate);
  // Reusing an intake id is a constraint error, not an overwrite.
  EXPECT_TRUE(duplicate.error().Is(ErrorKind::kConstraint));

  struct Case {
    const char* id;
    const char* language;
    const char* want;
  };
  // Empty or whitespace-only languages are stored as "und". An unknown id still succeeds but
  // changes nothing, so the only row keeps "ru" from the previous case.
  for (const Case& c : {Case{"intake-1", "", "und"}, Case{"intake-1", " \t\n", "und"},
                        Case{"intake-1", "ru", "ru"}, Case{"missing", "en", "ru"}}) {
    EXPECT_TRUE(store_->UpdateRawIntakeLanguage(ctx_, c.id, c.language)) << c.language;
    EXPECT_EQ(One("SELECT language FROM raw_intakes"), c.want) << "'" << c.language << "'";
  }
}

TEST_F(TransactionStoreTest, SavesADraftAsAPendingTransaction) {
  struct Case {
    const char* name;
    std::optional<std::vector<intake::Ambiguity>> ambiguities;
    const char* stored;
  };
  // A missing ambiguity list is stored as JSON null and an empty one as [], so the two stay
  // distinguishable.
  const std::vector<Case> cases = {
      {"no list", std::nullopt, "null"},
      {"empty list", std::vector<intake::Ambiguity>{}, "[]"},
      {"one question", std::vector<intake::Ambiguity>{{"dose", "Какая доза?"}},
       R"([{"code":"dose","question":"Какая доза?"}])"},
  };
  Intake("intake-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    intake::OperationExtraction extraction;
    extraction.Language = "ru";
    extraction.Relevant = true;
    extraction.Summary = std::string("summary ") + c.name;
    extraction.Ambiguities = c.ambiguities;
    intake::ExtractedOperation op;
    op.Category = "food";
    op.Action = "add";
    op.ResolvedDate = "2026-03-01";
    op.Payload = json::RawJson{R"({"items":[]})"};
    op.Confidence = 0.9;
    extraction.Operations.push_back(op);

    // Each case's name doubles as its transaction id, so all three drafts share one intake.
    ASSERT_TRUE(store_->SaveDraft(ctx_, c.name, "intake-1", extraction, kNow));
    // New transactions are pending even when the model asked questions.
    EXPECT_EQ(One("SELECT raw_intake_id, state, contract_version, created_at, updated_at, "
                  "committed_at, receipt_id FROM journal_transactions WHERE id = ?",
                  c.name),
              std::string("intake-1|pending|voice-journal-operations/1|") + kNowStored + "|" +
                  kNowStored + "|NULL|NULL");
    // extraction_json holds the encoded extraction, and summary and ambiguities are also stored in
    // their own columns.
    EXPECT_EQ(One("SELECT extraction_json, summary, ambiguities_json, created_at, updated_at "
                  "FROM journal_drafts WHERE transaction_id = ?",
                  c.name),
              json::Encode(extraction.ToJson()) + "|" + extraction.Summary + "|" + c.stored + "|" +
                  kNowStored + "|" + kNowStored);
    // Saving a draft logs exactly one draft_created event with an empty detail object.
    EXPECT_EQ(Rows("SELECT event_type, event_at, detail_json FROM journal_events "
                   "WHERE transaction_id = ?",
                   c.name),
              (std::vector<std::string>{std::string("draft_created|") + kNowStored + "|{}"}));
  }
}

TEST_F(TransactionStoreTest, AFailedDraftLeavesNothingBehind) {
  Intake("intake-1");
  Draft("tx-1", "intake-1");
  // A context cancelled before use, to check that cancellation is reported with its own error
  // kind.
  const Context cancelled = Context::WithCancel(ctx_);
  cancelled.Cancel();
  struct Case {
    const char* name;
    const char* tx;
    const char* intake;
    const Context& ctx;
    ErrorKind kind;
  };
  // An unknown intake breaks the foreign key, a repeated id breaks the primary key, and the
  // cancelled context fails before saving.
  for (const Case& c : {Case{"unknown intake", "tx-2", "missing", ctx_, ErrorKind::kConstraint},
                        Case{"duplicate id", "tx-1", "intake-1", ctx_, ErrorKind::kConstraint},
                        Case{"cancelled", "tx-3", "intake-1", cancelled, ErrorKind::kCanceled}}) {
    Status saved = store_->SaveDraft(c.ctx, c.tx, c.intake, intake::OperationExtraction{}, kNow);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().Is(c.kind)) << c.name << ": " << saved.error().message();
  }
  // Counts stay at the one successful draft's transaction, draft and event, so no failed save left
  // a partial write.
  EXPECT_EQ(One("SELECT (SELECT count(*) FROM journal_transactions) || ',' || "
                "(SELECT count(*) FROM journal_drafts) || ',' || "
                "(SELECT count(*) FROM journal_events)"),
            "1,1,1");
}

TEST_F(TransactionStoreTest, KeepsOneOpenClarification) {
  auto none = store_->OpenClarification(ctx_);
  ASSERT_TRUE(none);
  // With no clarification, the call succeeds with an empty optional rather than an error.
  EXPECT_FALSE(*none);

  Intake("intake-1", "first message");
  Intake("intake-2", "second message");
  Draft("tx-1", "intake-1");
  Draft("tx-2", "intake-2");
  const Time later = kNow.Add(std::chrono::seconds(1));
  ASSERT_TRUE(store_->SaveOpenClarification(ctx_, "tx-1", "Which day?", kNow));
  // Opening a second clarification dismisses the first, using the new one's time: kNow + 1 s =
  // 07:15:31.5Z.
  ASSERT_TRUE(store_->SaveOpenClarification(ctx_, "tx-2", "How much?", later));
  // A blank question neither opens one nor dismisses the open one.
  ASSERT_TRUE(
      store_->SaveOpenClarification(ctx_, "tx-1", " \n ", later.Add(std::chrono::hours(1))));

  EXPECT_EQ(Rows("SELECT transaction_id, status, resolved_at FROM journal_clarifications "
                 "ORDER BY created_at"),
            (std::vector<std::string>{"tx-1|dismissed|2026-03-01T07:15:31.5Z", "tx-2|open|NULL"}));
  auto open = store_->OpenClarification(ctx_);
  ASSERT_TRUE(open);
  ASSERT_TRUE(*open);
  EXPECT_EQ((*open)->TransactionID, "tx-2");
  EXPECT_EQ((*open)->Question, "How much?");
  // RawText is the text of the intake behind the clarification's transaction, tx-2's "second
  // message".
  EXPECT_EQ((*open)->RawText, "second message");
  // Ids are generated strings of 36 characters.
  EXPECT_EQ((*open)->ID.size(), 36u);

  // The index refuses a second open row however it is written.
  Status second = Exec(
      "INSERT INTO journal_clarifications (id, transaction_id, question, status, created_at) "
      "VALUES ('x', 'tx-1', 'q', 'open', 't')");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrorKind::kConstraint));

  // "open" is not an accepted resolution; the row keeps its status.
  Status invalid = store_->ResolveClarification(ctx_, (*open)->ID, "open", later);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid clarification resolution");
  EXPECT_EQ(One("SELECT status FROM journal_clarifications WHERE id = ?", (*open)->ID), "open");

  ASSERT_TRUE(store_->ResolveClarification(ctx_, (*open)->ID, "answered", later));
  EXPECT_EQ(One("SELECT status, resolved_at FROM journal_clarifications WHERE id = ?", (*open)->ID),
            "answered|2026-03-01T07:15:31.5Z");
  // Once resolved, a clarification cannot be resolved again, and that gives the same error as an
  // unknown id.
  for (const char* id : {(*open)->ID.c_str(), "missing"}) {
    Status again = store_->ResolveClarification(ctx_, id, "dismissed", later);
    ASSERT_FALSE(again) << id;
    EXPECT_EQ(again.error().message(), "open clarification not found");
  }
  none = store_->OpenClarification(ctx_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(TransactionStoreTest, KeepsOneOpenContinuityFragment) {
  auto none = store_->OpenContinuity(ctx_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  const RawIntake first = Intake("intake-1", "I ate");
  const RawIntake second = Intake("intake-2", "and then walked");
  const Time later = kNow.Add(std::chrono::seconds(1));
  // As with clarifications, opening a second fragment dismisses the first at later, 07:15:31.5Z.
  ASSERT_TRUE(store_->SaveOpenContinuity(ctx_, first, kNow));
  ASSERT_TRUE(store_->SaveOpenContinuity(ctx_, second, later));
  EXPECT_EQ(Rows("SELECT raw_intake_id, raw_text, status, resolved_at FROM journal_continuity "
                 "ORDER BY created_at"),
            (std::vector<std::string>{"intake-1|I ate|dismissed|2026-03-01T07:15:31.5Z",
                                      "intake-2|and then walked|open|NULL"}));

  auto open = store_->OpenContinuity(ctx_);
  ASSERT_TRUE(open);
  ASSERT_TRUE(*open);
  EXPECT_EQ((*open)->RawText, "and then walked");
  // CreatedAt comes back equal to the Time it was saved with.
  EXPECT_EQ((*open)->CreatedAt, later);

  Status twice = Exec(
      "INSERT INTO journal_continuity (id, raw_intake_id, raw_text, status, created_at) "
      "VALUES ('x', 'intake-1', 't', 'open', 't')");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(ErrorKind::kConstraint));

  // "answered" belongs to clarifications; continuity accepts "consumed" and "dismissed".
  Status invalid = store_->ResolveContinuity(ctx_, (*open)->ID, "answered", later);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "invalid continuity resolution");

  const Time resolved = later.Add(std::chrono::minutes(1));
  ASSERT_TRUE(store_->ResolveContinuity(ctx_, (*open)->ID, "consumed", resolved));
  // Resolving it again succeeds and keeps the first resolution.
  ASSERT_TRUE(store_->ResolveContinuity(ctx_, (*open)->ID, "dismissed",
                                        resolved.Add(std::chrono::hours(1))));
  EXPECT_EQ(One("SELECT status, resolved_at FROM journal_continuity WHERE id = ?", (*open)->ID),
            "consumed|2026-03-01T07:16:31.5Z");
  none = store_->OpenContinuity(ctx_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(TransactionStoreTest, StateColumnAdmitsOnlyTheSixStates) {
  Intake("intake-1");
  int n = 0;
  // All six states are accepted by a direct insert, with ids t0 to t5 kept unique by the counter.
  for (const char* state :
       {"parsing", "pending", "committed", "cancelled", "failed", "needs_clarification"}) {
    EXPECT_TRUE(
        Exec("INSERT INTO journal_transactions (id, raw_intake_id, state, "
             "contract_version, created_at, updated_at) VALUES ('t" +
             std::to_string(n++) + "', 'intake-1', '" + state + "', 'c', 't', 't')"))
        << state;
  }
  // "draft" is not an allowed state, so the schema itself rejects it as a constraint error.
  Status other = Exec(
      "INSERT INTO journal_transactions (id, raw_intake_id, state, contract_version, created_at, "
      "updated_at) VALUES ('bad', 'intake-1', 'draft', 'c', 't', 't')");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(ErrorKind::kConstraint));
}

}  // namespace
}  // namespace corvane::journal::ledger
