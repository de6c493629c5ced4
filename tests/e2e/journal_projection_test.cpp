/*
 * End-to-end tests that run the real binary against a fake breakfast provider, post chat and
 * confirmation requests over HTTP, and then check three things: the journal ledger, the FHIR
 * version count and the food day files. Each test breaks a projection before acting, either by
 * putting a plain file where the food folder goes or by inserting a pending draft by hand. The
 * helpers open the SQLite stores directly, so most checks run after Stop, once the binary has let
 * go of its files. Some reads happen while it serves, such as fetching the transaction id to use
 * as a confirmation token.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/time.h"
#include "e2e/breakfast_provider.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "sql/database.h"
#include "support/temp_dir.h"

// The ledger is the record; day-file lines and FHIR versions are copies of
// it. These tests break a copy and check that the reply still tells what the
// ledger holds, and that the copy is made good exactly once.
namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr uint16_t kPort = kCorvanePort;

// The message is spliced into the JSON body as it stands, so a message must not contain quotes or
// backslashes.
RawResponse Chat(const std::string& message) {
  return Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                 R"({"message":")" + message + R"("})");
}

// How many lines of the file name the receipt.
int LinesOfReceipt(const std::string& path, const std::string& receipt_id) {
  // A missing file counts as zero lines, so a projection that was never written reads as 0 rather
  // than as an error.
  if (!std::filesystem::exists(path)) return 0;
  const std::string text = ReadTextFile(path);
  const std::string needle = "\"receipt_id\":\"" + receipt_id + "\"";
  int count = 0;
  // Each search resumes one past the last match, so every occurrence counts: a file whose two
  // lines both name receipt r-1 gives 2.
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Returns -1 when the database cannot be opened or the query yields no row, so a real count of 0
// stays distinct from a failure.
int64_t Count(const std::string& db_path, const std::string& query) {
  auto db = sql::Database::Open(db_path);
  if (!db) return -1;
  sql::Lease lease = (*db)->Acquire();
  auto row = lease.QueryOne(query);
  return row ? row->ColumnInt64(0) : -1;
}

// Ordering by committed_at picks the earliest receipt, which in the repair test is the one whose
// day-file line failed; empty when there is no database or no receipt.
std::string FirstReceiptID(const std::string& root) {
  auto db = sql::Database::Open(root + "/PatientData/System/Journals.sqlite");
  if (!db) return "";
  sql::Lease lease = (*db)->Acquire();
  auto row = lease.QueryOne("SELECT id FROM journal_receipts ORDER BY committed_at LIMIT 1");
  return row ? row->ColumnText(0) : "";
}

// A category folder that is a plain file makes the day-file line fail after
// the ledger committed: the reply says saved, because it is.
TEST(JournalProjectionTest, DayFileFailureAfterTheCommitStillRepliesSaved) {
  TempDir tmp;
  auto fake = StartBreakfastProvider();
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  // The file is written before the chat, so when the binary tries to use food as a folder for the
  // day file, that step fails after the ledger commit.
  const std::string food = root + "/PatientData/Journals/food";
  std::filesystem::create_directories(root + "/PatientData/Journals");
  WriteTextFile(food, "not a folder");

  RawResponse chat = Chat("I had oatmeal for breakfast yesterday");
  EXPECT_EQ(chat.status, 200);
  EXPECT_THAT(chat.body, HasSubstr(R"("journal_status":"saved","journal_category":"food")"));
  auto requests = (*fake)->requests();
  // One request is the extraction and the other is the physician turn, which is told of the commit
  // and its receipt.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr("Journal transaction committed. Receipt: "));
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_FALSE(FirstReceiptID(root).empty()) << "the ledger holds the receipt";
  // The binary left the blocking file as it was; the receipt exists only in the ledger.
  EXPECT_EQ(ReadTextFile(food), "not a folder");
}

// Once the cause is gone, the missing line is written from the ledger
// exactly once: by the next commit, or by the next start; starting again
// adds nothing.
TEST(JournalProjectionTest, MissingDayFileLineIsRepairedExactlyOnce) {
  // The whole scenario runs twice with a fresh TempDir: once repaired by a second commit, once by
  // a restart.
  for (const bool by_next_commit : {true, false}) {
    SCOPED_TRACE(by_next_commit ? "next commit" : "next start");
    TempDir tmp;
    auto fake = StartBreakfastProvider();
    ASSERT_TRUE(fake) << fake.error().message();
    const std::string root = tmp.Sub("data");
    const std::string food = root + "/PatientData/Journals/food";
    // The path assumes the breakfast entry lands on yesterday's UTC date.
    const std::string day_file = food + "/" + Now().UTC().AddDate(0, 0, -1).DayString() + ".jsonl";
    {
      auto corvane = StartCorvane(tmp, (*fake)->url());
      ASSERT_NE(corvane, nullptr);
      std::filesystem::create_directories(root + "/PatientData/Journals");
      WriteTextFile(food, "not a folder");
      ASSERT_THAT(Chat("I had oatmeal for breakfast yesterday").body,
                  HasSubstr(R"("journal_status":"saved")"));
      // Removing the blocking file removes the cause, but the first receipt's line is still absent
      // from the day file.
      std::filesystem::remove(food);
      if (by_next_commit) {
        ASSERT_THAT(Chat("I had oatmeal for breakfast yesterday").body,
                    HasSubstr(R"("journal_status":"saved")"));
        // The second commit must also write the first receipt's missing line, once.
        EXPECT_EQ(LinesOfReceipt(day_file, FirstReceiptID(root)), 1);
      }
      ASSERT_EQ(Stop(*corvane), 0);
    }
    const std::string first = FirstReceiptID(root);
    // Two starts: in the restart branch the first one repairs, and the second must add no
    // duplicate.
    for (int start = 0; start < 2; ++start) {
      auto corvane = StartCorvane(tmp, (*fake)->url());
      ASSERT_NE(corvane, nullptr);
      ASSERT_EQ(Stop(*corvane), 0);
      EXPECT_EQ(LinesOfReceipt(day_file, first), 1) << "start " << start;
    }
    // Every line of the file is one receipt's line, none repeated.
    const std::string text = ReadTextFile(day_file);
    // Counting newlines gives two receipts' lines after a second commit and one otherwise, so no
    // line is doubled.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), by_next_commit ? 2 : 1);
    // After repair, no projection row is still marked as missing its day-file line.
    EXPECT_EQ(Count(root + "/PatientData/System/Journals.sqlite",
                    "SELECT count(*) FROM journal_projections WHERE day_lines = 'missing'"),
              0);
  }
}

// Takes the raw body, so callers build token and action fields themselves.
RawResponse Confirm(const std::string& path, const std::string& body) {
  return Request(kPort, "POST", path, "Content-Type: application/json\r\n", body);
}

// A committed transaction is decided: confirming it again, through either
// endpoint, is a conflict and writes no second projection line.
TEST(JournalProjectionTest, ConfirmingACommittedTransactionIsRefusedAndWritesNothing) {
  TempDir tmp;
  auto fake = StartBreakfastProvider();
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  const std::string journals = root + "/PatientData/System/Journals.sqlite";
  const std::string clinical = root + "/PatientData/System/ClinicalRecord.sqlite";
  const std::string day_file =
      root + "/PatientData/Journals/food/" + Now().UTC().AddDate(0, 0, -1).DayString() + ".jsonl";
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  ASSERT_THAT(Chat("I had oatmeal for breakfast yesterday").body,
              HasSubstr(R"("journal_status":"saved")"));

  std::string transaction_id;
  {
    // Read while the binary serves; the transaction id is the token both confirmation endpoints
    // accept.
    auto db = sql::Database::Open(journals);
    ASSERT_TRUE(db) << db.error().message();
    sql::Lease lease = (*db)->Acquire();
    auto row = lease.QueryOne("SELECT id FROM journal_transactions");
    ASSERT_TRUE(row) << row.error().message();
    transaction_id = row->ColumnText(0);
  }
  const std::string receipt_id = FirstReceiptID(root);
  ASSERT_EQ(LinesOfReceipt(day_file, receipt_id), 1);
  // These baselines are taken before the confirmation attempts, so equality afterwards shows the
  // refusals wrote no FHIR version or event.
  const int64_t versions = Count(clinical, "SELECT count(*) FROM fhir_resource_versions");
  const int64_t events = Count(journals, "SELECT count(*) FROM journal_events");

  RawResponse confirm =
      Confirm("/api/journal/confirm", R"({"token":")" + transaction_id + R"(","approved":true})");
  EXPECT_EQ(confirm.status, 409);
  // The body is compared exactly, trailing newline included.
  EXPECT_EQ(confirm.body, "Confirmation is no longer available\n");
  RawResponse drafts =
      Confirm("/api/journal/drafts", R"({"token":")" + transaction_id + R"(","action":"confirm"})");
  EXPECT_EQ(drafts.status, 409);
  EXPECT_THAT(drafts.body, HasSubstr("already committed"));
  // An unknown token is still not found.
  EXPECT_EQ(Confirm("/api/journal/confirm", R"({"token":"no-such","approved":true})").status, 404);
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_EQ(LinesOfReceipt(day_file, receipt_id), 1);
  EXPECT_EQ(Count(clinical, "SELECT count(*) FROM fhir_resource_versions"), versions);
  EXPECT_EQ(Count(journals, "SELECT count(*) FROM journal_events"), events);
  EXPECT_EQ(Count(journals, "SELECT count(*) FROM journal_receipts"), 1);
}

// A draft left undecided (as older versions left them) confirmed twice at
// the same moment is committed once: one receipt, one line, one 409.
TEST(JournalProjectionTest, ConcurrentConfirmationsCommitADraftOnce) {
  TempDir tmp;
  auto fake = StartBreakfastProvider();
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  const std::string journals = root + "/PatientData/System/Journals.sqlite";
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  {
    // Written after the start, so the start-up finalisation leaves it waiting.
    auto db = sql::Database::Open(journals);
    ASSERT_TRUE(db) << db.error().message();
    sql::Lease lease = (*db)->Acquire();
    const std::string extraction =
        R"({"language":"en","relevant":true,"operations":[{"category":"food","action":"add",)"
        R"("date_expression":"then","resolved_date":"2020-02-02","destination_date":null,)"
        R"("target_reference":null,"payload":{"meal_type":"lunch","items":[{"name":"soup",)"
        R"("amount":"1 bowl"}],"water_ml":null,"notes":null},"confidence":1}],)"
        R"("summary":"Обед","ambiguities":[]})";
    // The raw_intakes insert has no column list, so its six values depend on the table's column
    // order; the draft's resolved_date of 2020-02-02 names the day file checked at the end.
    for (const std::string& statement :
         {std::string("INSERT INTO raw_intakes VALUES ('in-1', '2020-02-02T12:00:00Z', "
                      "'user_text', 'en', 'soup for lunch', 'x')"),
          std::string("INSERT INTO journal_transactions (id, raw_intake_id, state, "
                      "contract_version, created_at, updated_at) VALUES ('tx-draft', 'in-1', "
                      "'pending', 'voice-journal-operations/1', '2020-02-02T12:00:00Z', "
                      "'2020-02-02T12:00:00Z')"),
          "INSERT INTO journal_drafts VALUES ('tx-draft', '" + extraction +
              "', 'Обед', '[]', '2020-02-02T12:00:00Z', '2020-02-02T12:00:00Z')"}) {
      auto done = lease.Execute(statement);
      ASSERT_TRUE(done) << done.error().message();
    }
  }

  const std::string body = R"({"token":"tx-draft","action":"confirm"})";
  std::vector<std::future<RawResponse>> calls;
  // Both calls send the same token at once; [&] captures body by reference, which stays valid
  // because every future is joined below.
  for (int i = 0; i < 2; ++i) {
    calls.push_back(
        std::async(std::launch::async, [&] { return Confirm("/api/journal/drafts", body); }));
  }
  std::vector<int> statuses;
  for (auto& call : calls) statuses.push_back(call.get().status);
  // Either call may win the race, so only the pair of statuses is fixed.
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(200, 409));
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_EQ(
      Count(journals, "SELECT count(*) FROM journal_receipts WHERE transaction_id = 'tx-draft'"),
      1);
  // Exactly one committed event shows the losing call recorded no second commit.
  EXPECT_EQ(Count(journals,
                  "SELECT count(*) FROM journal_events WHERE transaction_id = "
                  "'tx-draft' AND event_type = 'committed'"),
            1);
  // The lambda is invoked at once; with no receipt it yields an empty id, and the line count below
  // then fails.
  const std::string receipt = [&] {
    auto db = sql::Database::Open(journals);
    sql::Lease lease = (*db)->Acquire();
    auto row = lease.QueryOne("SELECT id FROM journal_receipts WHERE transaction_id = 'tx-draft'");
    return row ? row->ColumnText(0) : std::string();
  }();
  EXPECT_EQ(LinesOfReceipt(root + "/PatientData/Journals/food/2020-02-02.jsonl", receipt), 1);
}

}  // namespace
}  // namespace corvane::testing
