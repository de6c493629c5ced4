#include "journal/files/legacy_import.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/path.h"
#include "journal/files/json_lines.h"
#include "journal/files/legacy_import_fixture.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/ledger/transaction_store.h"
#include "support/temp_dir.h"

namespace corvane::journal::files {
namespace {

using testing::ReadTextFile;
using testing::WriteTextFile;

TEST_F(LegacyImportTest, EntryBecomesACommittedTransaction) {
  // The file names the day; the timestamp (another day in UTC) only the
  // recording time.
  Write("food/2025-03-01.jsonl", EntryLine("abc", "food", "2025-03-02T01:00:00.5+03:00") + "\n");
  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 1);

  const std::string path = journals_ + "/food/2025-03-01.jsonl";
  const std::string t = "2025-03-01T22:00:00.5Z";
  EXPECT_EQ(One("SELECT id, received_at, source, language, raw_text, sha256 FROM raw_intakes"),
            "legacy-intake-abc|" + t + "|user_text|ru|note abc|" +
                // SHA-256 of the ten bytes "legacy", 0, "abc".
                "0c3ba364814f7f805095a1251b67c769bfae7e65d41ba65acea389ba0cf8c013");
  EXPECT_EQ(LegacyIntakeHash("abc"),
            "0c3ba364814f7f805095a1251b67c769bfae7e65d41ba65acea389ba0cf8c013");
  EXPECT_EQ(One("SELECT id, raw_intake_id, state, contract_version, created_at, updated_at, "
                "committed_at, receipt_id FROM journal_transactions"),
            "legacy-tx-abc|legacy-intake-abc|committed|legacy/1|" + t + "|" + t + "|" + t +
                "|legacy-receipt-abc");
  EXPECT_EQ(One("SELECT id, transaction_id, sequence, category, action, occurred_on, "
                "destination_date, target_entry_id, payload_json, confidence, requires_review "
                "FROM journal_operations"),
            std::string("legacy-operation-abc|legacy-tx-abc|0|food|add|2025-03-01|NULL|NULL|") +
                kNote + "|1.0|0");
  EXPECT_EQ(One("SELECT id, operation_id, category, occurred_on, recorded_at, raw_intake_id, "
                "payload_json, lifecycle, superseded_by FROM journal_entries"),
            "abc|legacy-operation-abc|food|2025-03-01|" + t + "|legacy-intake-abc|" + kNote +
                "|active|NULL");
  EXPECT_EQ(One("SELECT id, transaction_id, committed_at, operation_count, effective_dates_json "
                "FROM journal_receipts"),
            "legacy-receipt-abc|legacy-tx-abc|" + t + R"(|1|["2025-03-01"])");
  EXPECT_EQ(One("SELECT receipt_id, entry_id FROM journal_receipt_entries"),
            "legacy-receipt-abc|abc");
  EXPECT_EQ(One("SELECT transaction_id, event_type, event_at, detail_json FROM journal_events"),
            "legacy-tx-abc|legacy_imported|" + std::string(kImportAtStored) +
                R"(|{"source_path":")" + path + R"("})");
  EXPECT_EQ(One("SELECT source_entry_id, source_path, imported_at, transaction_id "
                "FROM legacy_imports"),
            "abc|" + path + "|" + kImportAtStored + "|legacy-tx-abc");
}

TEST_F(LegacyImportTest, ImportsOnceAndNeverProjectionLines) {
  const std::string projection =
      R"({"entry_id":"projected","lifecycle":"active","occurred_on":"2025-03-01",)"
      R"("payload":null,"raw_intake_id":"x","receipt_id":"r","recorded_at":"2025-03-01T06:00:00Z",)"
      R"("transaction_id":"t"})";
  Write("food/2025-03-01.jsonl",
        EntryLine("f1", "food") + "\n" + projection + "\n" + EntryLine("f2", "food") + "\n");
  Write("activity/2025-03-05.jsonl", EntryLine("a1", "activity") + "\n");
  Write("events/2025-02-01.jsonl", projection + "\n");
  const auto files = Files();

  const Outcome first = Import();
  ASSERT_TRUE(first.status) << first.status.error().message();
  EXPECT_EQ(first.imported, 3);
  EXPECT_EQ(Imported(), (std::vector<std::string>{"a1", "f1", "f2"}));

  const std::vector<std::string> before = Snapshot();
  const Outcome second = Import();
  ASSERT_TRUE(second.status) << second.status.error().message();
  EXPECT_EQ(second.imported, 0);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Files(), files);
}

TEST_F(LegacyImportTest, SameEntryIdTwiceKeepsTheFirstInPathOrder) {
  // activity sorts before food by path, although food comes first among
  // the categories.
  Write("food/2025-03-01.jsonl", EntryLine("dup", "food") + "\n");
  Write("activity/2025-03-05.jsonl",
        EntryLine("dup", "activity") + "\n" + EntryLine("dup", "activity") + "\n");
  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 1);
  EXPECT_EQ(One("SELECT category, occurred_on FROM journal_entries WHERE id = 'dup'"),
            "activity|2025-03-05");
  EXPECT_EQ(One("SELECT source_path FROM legacy_imports"),
            journals_ + "/activity/2025-03-05.jsonl");
}

TEST_F(LegacyImportTest, ReadsOnlyDayFilesOfCategoryFolders) {
  Outcome run = Import();  // no journals folder at all
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 0);

  // Each of these would stop the import if it were read.
  Write("other/2025-03-01.jsonl", "not json\n");
  Write("food.jsonl", "not json\n");
  Write("measurements", "not json\n");
  Write("food/2025-03-01.txt", "not json\n");
  Write("food/2025-03-01.jsonl.bak", "not json\n");
  std::filesystem::create_directories(journals_ + "/food/2025-03-02.jsonl");
  run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 0);

  // A carriage return before the line feed is dropped, and the last line
  // needs no line feed.
  Write("food/2025-03-03.jsonl",
        EntryLine("crlf", "food") + "\r\n" + EntryLine("last", "food", "2025-03-03T10:00:00Z"));
  run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 2);
  EXPECT_EQ(Rows("SELECT payload_json FROM journal_entries ORDER BY id"),
            (std::vector<std::string>{kNote, kNote}));
}

TEST_F(LegacyImportTest, CancelledContextImportsNothing) {
  Write("food/2025-03-01.jsonl", EntryLine("f1", "food") + "\n");
  const Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  const Outcome run = Import(ctx);
  ASSERT_FALSE(run.status);
  EXPECT_TRUE(run.status.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(run.imported, 0);
  EXPECT_TRUE(Imported().empty());
}

// A line that cannot be imported is passed over by number, whatever is
// wrong with it; the lines after it and the other files are still imported
// and no file changes. "activity/..." sorts first and "food/2025-03-02"
// last, so one good entry is imported before and one after the bad file.
struct SkipCase {
  const char* name;
  const char* file;
  // {taken} stands for the id of an entry the store already has, {huge} for
  // a line longer than the reader accepts.
  std::string bad_line;
  const char* reason;
};

class LegacyImportSkipTest : public LegacyImportTest,
                             public ::testing::WithParamInterface<SkipCase> {};

TEST_P(LegacyImportSkipTest, PassesOverTheLineAndGoesOn) {
  const SkipCase& c = GetParam();
  const std::string taken = CommittedEntry();
  std::string bad = c.bad_line;
  Replace(bad, "{taken}", taken);
  Replace(bad, "{huge}", std::string(kMaxDayLineBytes, 'x'));

  Write("activity/2025-02-01.jsonl", EntryLine("before", "activity") + "\n");
  Write(c.file,
        EntryLine("same-file", "food") + "\n" + bad + "\n" + EntryLine("after-it", "food") + "\n");
  Write("food/2025-03-02.jsonl", EntryLine("later", "food") + "\n");
  const auto files = Files();

  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 4);
  EXPECT_EQ(Imported(), (std::vector<std::string>{"after-it", "before", "later", "same-file"}));
  ASSERT_EQ(run.skipped.size(), 1u);
  EXPECT_EQ(run.skipped[0].path, journals_ + "/" + c.file);
  EXPECT_EQ(run.skipped[0].line, 2);
  EXPECT_EQ(run.skipped[0].reason, c.reason);
  // A half-written entry leaves no row behind.
  EXPECT_EQ(One("SELECT count(*) FROM raw_intakes WHERE id LIKE 'legacy-intake-%'"), "4");
  EXPECT_EQ(Files(), files);

  // The next start passes over the same line again and imports nothing.
  const Outcome again = Import();
  ASSERT_TRUE(again.status) << again.status.error().message();
  EXPECT_EQ(again.imported, 0);
  ASSERT_EQ(again.skipped.size(), 1u);
  EXPECT_EQ(again.skipped[0].line, 2);
}

INSTANTIATE_TEST_SUITE_P(
    LegacyImport, LegacyImportSkipTest,
    ::testing::Values(
        SkipCase{"EmptyLine", "food/2025-03-01.jsonl", "", "not JSON"},
        SkipCase{"TornLine", "food/2025-03-01.jsonl", EntryLine("torn", "food").substr(0, 50),
                 "not JSON"},
        SkipCase{"NotAnObject", "food/2025-03-01.jsonl", "[1]", "not a JSON object"},
        SkipCase{"NullLine", "food/2025-03-01.jsonl", "null", "not a JSON object"},
        SkipCase{"WrongFieldType", "food/2025-03-01.jsonl", R"({"entry_id":5})",
                 "not a journal entry"},
        SkipCase{"BadTimestamp", "food/2025-03-01.jsonl",
                 R"({"entry_id":"x","timestamp":"yesterday"})", "not a journal entry"},
        SkipCase{"BlankEntryId", "food/2025-03-01.jsonl", EntryLine("  ", "food"),
                 "incompatible journal entry"},
        SkipCase{"CategoryMismatch", "food/2025-03-01.jsonl", EntryLine("a2", "activity"),
                 "incompatible journal entry"},
        SkipCase{"MissingTimestamp", "food/2025-03-01.jsonl",
                 R"({"entry_id":"t1","category":"food","parsed":{}})",
                 "incompatible journal entry"},
        SkipCase{"MissingPayload", "food/2025-03-01.jsonl",
                 R"({"entry_id":"p1","category":"food","timestamp":"2025-03-01T09:00:00Z"})",
                 "incompatible journal entry"},
        SkipCase{"EntryIdAlreadyAnEntry", "food/2025-03-01.jsonl", EntryLine("{taken}", "food"),
                 "conflicts with what the ledger holds"},
        SkipCase{"LineTooLong", "food/2025-03-01.jsonl", "{huge}", "longer than 4194304 bytes"}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return info.param.name; });

// A file whose name is no day has every entry line passed over, each by its
// own number, in path and line order with the other files' skipped lines.
TEST_F(LegacyImportTest, SkippedLinesComeInPathAndLineOrder) {
  Write("food/notes.jsonl", EntryLine("n1", "food") + "\n" + EntryLine("n2", "food") + "\n");
  Write("food/2025-03-01.jsonl",
        "{\n" + EntryLine("a2", "activity") + "\n" + EntryLine("ok", "food") + "\n[]");
  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, 1);
  std::vector<std::string> skipped;
  for (const SkippedLine& line : run.skipped) {
    skipped.push_back(path::Base(line.path) + ":" + std::to_string(line.line) + " " + line.reason);
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "2025-03-01.jsonl:1 not JSON",
                         "2025-03-01.jsonl:2 incompatible journal entry",
                         "2025-03-01.jsonl:4 not a JSON object",
                         "notes.jsonl:1 incompatible journal entry",
                         "notes.jsonl:2 incompatible journal entry",
                     }));
}

// Day files are read ahead of the import, many at a time; the entries still
// go in, and the skipped lines come out, as a line-by-line reading in path
// order would have them.
TEST_F(LegacyImportTest, ReadingAheadKeepsPathOrder) {
  constexpr int kFiles = 100;
  std::vector<std::string> expected;
  std::vector<std::string> bad_paths;
  for (int n = 0; n < kFiles; ++n) {
    char day[16];
    std::snprintf(day, sizeof day, "2025-%02d-%02d", 1 + n / 25, 1 + n % 25);
    const std::string first = "d" + std::to_string(100 + n) + "a";
    const std::string second = "d" + std::to_string(100 + n) + "b";
    const std::string file = std::string("food/") + day + ".jsonl";
    expected.insert(expected.end(), {first, second});
    if (n % 30 == 7) {
      bad_paths.push_back(journals_ + "/" + file);
      Write(file, EntryLine(first, "food") + "\n[1]\n" + EntryLine(second, "food") + "\n");
    } else {
      Write(file, EntryLine(first, "food") + "\n" + EntryLine(second, "food") + "\n");
    }
  }

  const Outcome run = Import();
  ASSERT_TRUE(run.status) << run.status.error().message();
  EXPECT_EQ(run.imported, static_cast<int>(expected.size()));
  EXPECT_EQ(Imported(), expected);
  std::vector<std::string> skipped;
  for (const SkippedLine& line : run.skipped) {
    EXPECT_EQ(line.line, 2);
    skipped.push_back(line.path);
  }
  EXPECT_EQ(skipped, bad_paths);
}

// Entries are committed in batches, each entry under its own savepoint; a
// refused entry anywhere in a batch must cost no other entry and leave no
// row of its own. A small batch puts the boundaries within a short file.
TEST_F(LegacyImportTest, RefusedEntryInABatchCostsNoOtherEntry) {
  enum class Fault { kNone, kCategory, kTakenId };
  struct Case {
    int fail_at;
    Fault fault;
  };
  const int batch = 50;
  batch_size_ = batch;
  const int total = batch + 2;
  for (const Case& c : {
           Case{-1, Fault::kNone},
           Case{0, Fault::kCategory},
           Case{batch / 2, Fault::kTakenId},
           Case{batch, Fault::kCategory},
           Case{batch - 1, Fault::kTakenId},
           Case{batch, Fault::kTakenId},
           Case{batch + 1, Fault::kTakenId},
       }) {
    SCOPED_TRACE("fail at " + std::to_string(c.fail_at));
    FreshStore("case" + std::to_string(c.fail_at) + "-" +
               std::to_string(static_cast<int>(c.fault)));
    const std::string taken = CommittedEntry();
    std::string lines;
    for (int i = 0; i < total; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "e%04d", i);
      if (i != c.fail_at) {
        lines += EntryLine(id, "food") + "\n";
      } else if (c.fault == Fault::kCategory) {
        lines += EntryLine(id, "activity") + "\n";
      } else {
        lines += EntryLine(taken, "food") + "\n";
      }
    }
    Write("food/2025-03-01.jsonl", lines);

    const Outcome run = Import();
    ASSERT_TRUE(run.status) << run.status.error().message();
    const int expected = c.fault == Fault::kNone ? total : total - 1;
    EXPECT_EQ(run.imported, expected);
    ASSERT_EQ(run.skipped.size(), c.fault == Fault::kNone ? 0u : 1u);
    if (c.fault != Fault::kNone) {
      EXPECT_EQ(run.skipped[0].line, c.fail_at + 1);
    }
    EXPECT_EQ(Imported().size(), static_cast<std::size_t>(expected));
    EXPECT_EQ(One("SELECT count(*) FROM journal_transactions WHERE contract_version = 'legacy/1'"),
              std::to_string(expected));
    EXPECT_EQ(One("SELECT count(*) FROM raw_intakes WHERE id LIKE 'legacy-intake-%'"),
              std::to_string(expected));
    // The entry the refused line collided with is untouched.
    EXPECT_EQ(One("SELECT count(*) FROM journal_entries WHERE id = '" + taken +
                  "' AND operation_id NOT LIKE 'legacy-%'"),
              "1");
  }
}

}  // namespace
}  // namespace corvane::journal::files
