// The journal transaction store against the bare database: committing a
// draft, reading a week of entries, reading a year of entries as the
// journal view asks for them, importing older day files. Each store
// benchmark follows its baseline and reports "vs_baseline", its time as a
// multiple of the baseline's in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "journal/ledger/transaction_store.h"
#include "journal/legacy_corpus.h"
#include "journal/legacy_rows.h"
#include "support/baseline.h"
#include "support/raw_sqlite.h"
#include "support/temp_folder.h"

namespace corvane::bench {
namespace {

using journal::intake::ExtractedOperation;
using journal::ledger::TransactionStore;

// The "now" every benchmark hands to the store.
Time BenchNow() { return Time::Date(2025, 3, 1, 9, 0, 0, 0, Zone::Fixed(3 * 3600)); }

std::string StoreFile(const TempFolder& folder) { return folder.Sub("journal/Journals.sqlite"); }

// A fresh store's schema under a plain connection, for filling it fast.
Result<std::unique_ptr<RawDatabase>> OpenEmptyStoreRaw(const std::string& path) {
  Result<std::unique_ptr<TransactionStore>> store = journal::ledger::OpenTransactionStore(path);
  if (!store) return store.error();
  CORVANE_RETURN_IF_ERROR((*store)->Close());
  return RawDatabase::Open(path);
}

// Marks the benchmark skipped when setup failed; true when it must return.
template <typename T>
bool Failed(benchmark::State& state, const Result<T>& result) {
  if (result) return false;
  state.SkipWithError(result.error().message().c_str());
  return true;
}

// --- Commit ---------------------------------------------------------------

constexpr char kBreakfast[] =
    R"({"meal_type":"breakfast","items":[{"name":"eggs","amount":"2"},{"name":"toast","amount":"1"}],"water_ml":null,"notes":null})";
constexpr char kLunch[] =
    R"({"meal_type":"lunch","items":[{"name":"soup","amount":"1 bowl"}],"water_ml":300,"notes":null})";
constexpr char kDinner[] =
    R"({"meal_type":"dinner","items":[{"name":"fish","amount":"150 g"},{"name":"rice","amount":null}],"water_ml":null,"notes":null})";
constexpr char kWalk[] =
    R"({"type":"walk","duration_min":35,"intensity":"low","steps":4100,"notes":null})";
constexpr char kHeadache[] =
    R"({"symptoms":["headache"],"mood":"tired","severity":3,"sleep_quality":"fair","notes":null})";

ExtractedOperation Op(const char* category, std::string_view action, const std::string& day,
                      std::string payload, std::optional<std::string> meal_type = std::nullopt) {
  ExtractedOperation op;
  op.Category = category;
  op.Action = std::string(action);
  op.DateExpression = "today";
  op.ResolvedDate = day;
  op.Payload.text = std::move(payload);
  op.Confidence = 0.9;
  if (meal_type) {
    op.TargetReference = journal::intake::TargetReference{category, day, std::nullopt, meal_type};
  }
  return op;
}

// Saves an intake and a pending draft of the operations.
Status SaveDraft(TransactionStore& store, const Context& ctx, const std::string& id,
                 std::vector<ExtractedOperation> operations, const Time& now) {
  CORVANE_RETURN_IF_ERROR(store.SaveRawIntake(
      ctx, {"intake-" + id, now, "chat", "en", "message " + id, std::string(64, 'a')}));
  journal::intake::OperationExtraction extraction;
  extraction.Language = "en";
  extraction.Relevant = true;
  extraction.Operations = std::move(operations);
  extraction.Summary = "summary " + id;
  return store.SaveDraft(ctx, "tx-" + id, "intake-" + id, extraction, now);
}

// A day of its own holding a committed breakfast and lunch, and a pending
// draft for it of the usual evening message: three new entries, a
// correction of the breakfast and the lunch withdrawn. Returns the draft's
// transaction id.
Result<std::string> PrepareEveningDraft(TransactionStore& store, const Context& ctx, int n) {
  const Time now = BenchNow();
  const std::string day = now.AddDate(0, 0, -n).DayString();
  const std::string morning = "morning-" + std::to_string(n);
  CORVANE_RETURN_IF_ERROR(SaveDraft(store, ctx, morning,
                                    {Op("food", journal::intake::kOperationAdd, day, kBreakfast),
                                     Op("food", journal::intake::kOperationAdd, day, kLunch)},
                                    now));
  Result<journal::ledger::JournalReceipt> committed = store.CommitDraft(ctx, "tx-" + morning, now);
  if (!committed) return committed.error();

  const std::string evening = "evening-" + std::to_string(n);
  CORVANE_RETURN_IF_ERROR(
      SaveDraft(store, ctx, evening,
                {Op("food", journal::intake::kOperationAdd, day, kDinner),
                 Op("activity", journal::intake::kOperationAdd, day, kWalk),
                 Op("well_being", journal::intake::kOperationAdd, day, kHeadache),
                 Op("food", journal::intake::kOperationCorrect, day, R"({"notes":"with coffee"})",
                    "breakfast"),
                 Op("food", journal::intake::kOperationCancel, day, "", "lunch")},
                now));
  return "tx-" + evening;
}

// A plain database with one small table and the three statements of a
// write transaction of one insert.
struct BareCommit {
  std::unique_ptr<RawDatabase> db;
  RawStatement begin;
  RawStatement insert;
  RawStatement commit;
};

Result<BareCommit> OpenBareCommit(const std::string& path) {
  Result<std::unique_ptr<RawDatabase>> db = RawDatabase::Open(path);
  if (!db) return db.error();
  BareCommit bare{std::move(*db), nullptr, nullptr, nullptr};
  CORVANE_RETURN_IF_ERROR(
      bare.db->Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)"));
  for (auto [stmt, sql] : {std::pair{&bare.begin, "BEGIN IMMEDIATE"},
                           std::pair{&bare.insert, "INSERT INTO notes (text) VALUES (?)"},
                           std::pair{&bare.commit, "COMMIT"}}) {
    Result<RawStatement> prepared = bare.db->Prepare(sql);
    if (!prepared) return prepared.error();
    *stmt = std::move(*prepared);
  }
  return bare;
}

void BM_CommitBaseline(benchmark::State& state) {
  TempFolder folder;
  Result<BareCommit> bare = OpenBareCommit(folder.Sub("baseline.sqlite"));
  if (Failed(state, bare)) return;
  RawDatabase& db = *bare->db;

  const auto started = Clock::now();
  for (auto _ : state) {
    BindText(bare->insert.get(), 1, "a short line of text, about as long as a journal payload");
    Status done = db.Run(bare->begin.get());
    if (done) done = db.Run(bare->insert.get());
    if (done) done = db.Run(bare->commit.get());
    if (!done) {
      state.SkipWithError(done.error().message().c_str());
      break;
    }
  }
  RecordBaseline(state, "commit", started);
}
BENCHMARK(BM_CommitBaseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_CommitDraft(benchmark::State& state) {
  TempFolder folder;
  Result<std::unique_ptr<TransactionStore>> store =
      journal::ledger::OpenTransactionStore(StoreFile(folder));
  if (Failed(state, store)) return;
  const Context ctx = Context::Background();
  // One draft per iteration, all made before the clock starts.
  std::vector<std::string> drafts;
  for (benchmark::IterationCount n = 0; n < state.max_iterations; ++n) {
    Result<std::string> tx = PrepareEveningDraft(**store, ctx, static_cast<int>(n));
    if (Failed(state, tx)) return;
    drafts.push_back(std::move(*tx));
  }

  const Time now = BenchNow();
  std::size_t next = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    Result<journal::ledger::JournalReceipt> receipt =
        (*store)->CommitDraft(ctx, drafts[next++], now);
    if (!receipt) {
      state.SkipWithError(receipt.error().message().c_str());
      break;
    }
  }
  CompareWithBaseline(state, "commit", started);
  (void)(*store)->Close();
}
BENCHMARK(BM_CommitDraft)->UseRealTime()->Unit(benchmark::kMicrosecond);

// --- Reading and importing a three-year journal ------------------------------

// Day-file lines of the given shape, written once per process.
struct Corpus {
  explicit Corpus(LegacyCorpusShape corpus_shape = {}) : shape(corpus_shape) {
    status = WriteLegacyCorpus(folder.path(), shape);
  }
  const LegacyCorpusShape shape;
  TempFolder folder;
  Status status;
};

// 100,000 lines over three years.
const Corpus& SharedCorpus() {
  static const Corpus kCorpus;
  return kCorpus;
}

// A store holding a corpus, filled by plain SQL (setup, not measured), with
// every 25th entry withdrawn so that the view has something to leave out.
struct FilledStore {
  explicit FilledStore(const Corpus& source) : corpus(source) {
    status = corpus.status;
    if (status) status = Fill();
    if (!status) return;
    Result<std::unique_ptr<TransactionStore>> opened = journal::ledger::OpenTransactionStore(path);
    if (!opened) {
      status = opened.error();
      return;
    }
    store = std::move(*opened);
  }

  Status Fill() {
    Result<std::unique_ptr<RawDatabase>> db = OpenEmptyStoreRaw(path);
    if (!db) return db.error();
    Result<int> inserted = InsertLegacyRows(**db, corpus.folder.path(), BenchNow());
    if (!inserted) return inserted.error();
    return (*db)->Exec("UPDATE journal_entries SET lifecycle = 'cancelled' WHERE rowid % 25 = 0");
  }

  const Corpus& corpus;
  TempFolder folder;
  const std::string path = StoreFile(folder);
  Status status;
  std::unique_ptr<TransactionStore> store;
};

FilledStore& SharedFilledStore() {
  static FilledStore filled(SharedCorpus());
  return filled;
}

struct Week {
  std::string from;
  std::string through;
};

// A week in the middle of the three years.
Week MiddleWeek() {
  const LegacyCorpusShape& shape = SharedCorpus().shape;
  return {CorpusDay(shape, 540), CorpusDay(shape, 546)};
}

void BM_EffectiveRangeBaseline(benchmark::State& state) {
  const FilledStore& filled = SharedFilledStore();
  if (Failed(state, filled.status)) return;
  Result<std::unique_ptr<RawDatabase>> db = RawDatabase::Open(filled.path);
  if (Failed(state, db)) return;
  // The statement EffectiveRange runs for all categories.
  Result<RawStatement> select = (*db)->Prepare(
      "SELECT id, category, occurred_on, recorded_at, raw_intake_id, payload_json "
      "FROM journal_entries WHERE category IN (SELECT value FROM json_each(?)) "
      "AND occurred_on >= ? AND occurred_on <= ? AND lifecycle = 'active' "
      "AND superseded_by IS NULL ORDER BY occurred_on, recorded_at");
  if (Failed(state, select)) return;
  sqlite3_stmt* stmt = select->get();
  const Week week = MiddleWeek();

  int64_t rows = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    BindText(
        stmt, 1,
        R"(["food","activity","well_being","measurements","lab_results","medications","events"])");
    BindText(stmt, 2, week.from);
    BindText(stmt, 3, week.through);
    rows = 0;
    int64_t bytes = 0;
    int code;
    while ((code = sqlite3_step(stmt)) == SQLITE_ROW) {
      // Only touch each column: the bytes as stored, nothing decoded.
      for (int column = 0; column < 6; ++column) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
        bytes += sqlite3_column_bytes(stmt, column);
      }
      ++rows;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
    if (code != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg((*db)->handle()));
      break;
    }
  }
  RecordBaseline(state, "effective range", started);
  state.counters["entries"] = static_cast<double>(rows);
}
BENCHMARK(BM_EffectiveRangeBaseline)->Unit(benchmark::kMicrosecond);

void BM_EffectiveRange(benchmark::State& state) {
  FilledStore& filled = SharedFilledStore();
  if (Failed(state, filled.status)) return;
  const Context ctx = Context::Background();
  const Week week = MiddleWeek();
  std::size_t entries = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    Result<std::vector<journal::ledger::EffectiveEntry>> found =
        filled.store->EffectiveRange(ctx, {}, week.from, week.through);
    if (!found) {
      state.SkipWithError(found.error().message().c_str());
      break;
    }
    entries = found->size();
    benchmark::DoNotOptimize(found);
  }
  CompareWithBaseline(state, "effective range", started);
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_EffectiveRange)->Unit(benchmark::kMicrosecond);

void BM_ImportBaseline(benchmark::State& state) {
  const Corpus& corpus = SharedCorpus();
  if (Failed(state, corpus.status)) return;
  TempFolder folder;
  Result<std::unique_ptr<RawDatabase>> db = OpenEmptyStoreRaw(StoreFile(folder));
  if (Failed(state, db)) return;

  int inserted = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    Result<int> rows = InsertLegacyRows(**db, corpus.folder.path(), BenchNow());
    if (!rows || *rows != corpus.shape.entries) {
      state.SkipWithError(rows ? "not every line was inserted" : rows.error().message().c_str());
      break;
    }
    inserted = *rows;
  }
  RecordBaseline(state, "import", started);
  state.counters["entries"] = inserted;
}
BENCHMARK(BM_ImportBaseline)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImportLegacyJSONL(benchmark::State& state) {
  const Corpus& corpus = SharedCorpus();
  if (Failed(state, corpus.status)) return;
  TempFolder folder;
  Result<std::unique_ptr<TransactionStore>> store =
      journal::ledger::OpenTransactionStore(StoreFile(folder));
  if (Failed(state, store)) return;

  const Context ctx = Context::Background();
  int imported = 0;
  std::vector<journal::files::SkippedLine> skipped;
  const auto started = Clock::now();
  for (auto _ : state) {
    Status done =
        (*store)->ImportLegacyJSONL(ctx, corpus.folder.path(), BenchNow(), &imported, &skipped);
    if (!done || imported != corpus.shape.entries) {
      state.SkipWithError(done ? "not every line was imported" : done.error().message().c_str());
      break;
    }
  }
  CompareWithBaseline(state, "import", started);
  state.counters["entries"] = imported;
  (void)(*store)->Close();
}
BENCHMARK(BM_ImportLegacyJSONL)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- A year of entries, as GET /api/journal/entries answers it ---------------

// A year at 30 entries a day.
const Corpus& YearCorpus() {
  static const Corpus kCorpus(LegacyCorpusShape{.entries = 365 * 30, .days = 365});
  return kCorpus;
}

FilledStore& YearFilledStore() {
  static FilledStore filled(YearCorpus());
  return filled;
}

Week WholeYear() { return {CorpusDay(YearCorpus().shape, 0), CorpusDay(YearCorpus().shape, 364)}; }

void BM_EntriesYearBaseline(benchmark::State& state) {
  const FilledStore& filled = YearFilledStore();
  if (Failed(state, filled.status)) return;
  Result<std::unique_ptr<RawDatabase>> db = RawDatabase::Open(filled.path);
  if (Failed(state, db)) return;
  // The statement EffectiveDays runs, each row's columns only touched.
  Result<RawStatement> select = (*db)->Prepare(
      "SELECT e.id, e.category, e.occurred_on, e.recorded_at, e.raw_intake_id, e.payload_json, "
      "o.transaction_id FROM journal_entries e JOIN journal_operations o ON o.id = e.operation_id "
      "WHERE e.category IN (SELECT value FROM json_each(?)) AND e.occurred_on >= ? "
      "AND e.occurred_on <= ? AND e.lifecycle = 'active' AND e.superseded_by IS NULL "
      "ORDER BY e.occurred_on, e.recorded_at, o.sequence");
  if (Failed(state, select)) return;
  sqlite3_stmt* stmt = select->get();
  const Week year = WholeYear();

  int64_t rows = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    BindText(
        stmt, 1,
        R"(["food","activity","well_being","measurements","lab_results","medications","events"])");
    BindText(stmt, 2, year.from);
    BindText(stmt, 3, year.through);
    rows = 0;
    int64_t bytes = 0;
    int code;
    while ((code = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int column = 0; column < 7; ++column) {
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, column));
        bytes += sqlite3_column_bytes(stmt, column);
      }
      ++rows;
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(bytes);
    if (code != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg((*db)->handle()));
      break;
    }
  }
  RecordBaseline(state, "entries year", started);
  state.counters["entries"] = static_cast<double>(rows);
}
BENCHMARK(BM_EntriesYearBaseline)->Unit(benchmark::kMillisecond);

// The query and the whole reply's JSON text, as the endpoint makes it.
void BM_EntriesYear(benchmark::State& state) {
  FilledStore& filled = YearFilledStore();
  if (Failed(state, filled.status)) return;
  const Context ctx = Context::Background();
  const Week year = WholeYear();
  std::size_t entries = 0;
  std::size_t bytes = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    Result<std::vector<journal::ledger::DayEntry>> found =
        filled.store->EffectiveDays(ctx, year.from, year.through);
    if (!found) {
      state.SkipWithError(found.error().message().c_str());
      break;
    }
    json::OrderedJson list = json::OrderedJson::array();
    for (const journal::ledger::DayEntry& entry : *found) list.push_back(entry.ToJson());
    json::OrderedJson reply = json::OrderedJson::object();
    reply["entries"] = std::move(list);
    const std::string text = json::EncodeReply(reply);
    entries = found->size();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  CompareWithBaseline(state, "entries year", started);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EntriesYear)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
