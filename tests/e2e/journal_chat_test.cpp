#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr uint16_t kPort = kCorvanePort;

// A chat turn through the real binary: the journal commits what the patient
// reported before the physician answers, and the physician is told so.
TEST(JournalChatTest, ReportedMealIsCommittedAndShownToThePhysician) {
  TempDir tmp;
  auto fake = StartBreakfastProvider("Noted, a good breakfast.");
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  const Time now = Now().UTC();
  const std::string today = now.DayString();
  const std::string yesterday = now.AddDate(0, 0, -1).DayString();
  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"I had oatmeal for breakfast yesterday"})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body,
            R"({"response":"Noted, a good breakfast.","report_title":"General Clinical Report",)"
            R"("journal_status":"saved","journal_category":"food"})"
            "\n");

  auto requests = (*fake)->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].body, HasSubstr("I had oatmeal for breakfast yesterday"));
  const std::string& physician = requests[1].body;
  EXPECT_THAT(physician, HasSubstr("Journal transaction committed. Receipt: "));
  EXPECT_THAT(physician,
              HasSubstr("[INTERNAL VERIFIED EFFECTIVE JOURNAL CONTEXT - rolling window"));
  EXPECT_THAT(physician, HasSubstr("\\\"occurred_on\\\":\\\"" + yesterday + "\\\""));

  ASSERT_EQ(Stop(*corvane), 0);

  // The receipt the physician was told about is in the ledger, and the
  // readable files carry the entry and the intake.
  auto db = sql::Database::Open(root + "/PatientData/System/Journals.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  sql::Lease lease = (*db)->Acquire();
  auto receipt = lease.QueryOne(
      "SELECT r.id, e.occurred_on, e.category FROM journal_receipts r "
      "JOIN journal_receipt_entries re ON re.receipt_id = r.id "
      "JOIN journal_entries e ON e.id = re.entry_id");
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_THAT(physician, HasSubstr("Receipt: " + receipt->ColumnText(0) + "."));
  EXPECT_EQ(receipt->ColumnText(1), yesterday);
  EXPECT_EQ(receipt->ColumnText(2), "food");

  const std::string projection =
      ReadTextFile(root + "/PatientData/Journals/food/" + yesterday + ".jsonl");
  EXPECT_THAT(projection, HasSubstr("\"receipt_id\":\"" + receipt->ColumnText(0) + "\""));
  EXPECT_THAT(projection, HasSubstr("\"lifecycle\":\"active\""));
  const std::string audit =
      ReadTextFile(root + "/PatientData/System/JournalIntake/" + today + ".jsonl");
  EXPECT_THAT(audit, HasSubstr("\"raw_text\":\"I had oatmeal for breakfast yesterday\""));
  EXPECT_THAT(audit, HasSubstr("\"status\":\"extracted\""));
}

// A model answer that is not a valid extraction stores nothing; the patient
// still gets the physician's answer, and the physician is told the journal
// operation failed.
// A supplement the journal logged ("piperine" holds "pip") comes back in the
// journal context of every later turn; the tool guard reads only what the
// patient wrote, so those turns are answered.
TEST(JournalChatTest, ALoggedWordTheToolGuardRefusesDoesNotBlockLaterTurns) {
  TempDir tmp;
  std::string extraction = kBreakfastExtraction;
  const std::string oatmeal = "oatmeal";
  extraction.replace(extraction.find(oatmeal), oatmeal.size(), "black pepper piperine extract");
  auto fake = fakes::FakeServer::Start([extraction](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    res.body = req.body.find("\"journal_operation_extraction\"") != std::string::npos
                   ? extraction
                   : R"({"choices":[{"message":{"content":"Noted."}}]})";
    return res;
  });
  ASSERT_TRUE(fake) << fake.error().message();
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  const std::string headers = "Content-Type: application/json\r\n";
  RawResponse logged = Request(kPort, "POST", "/api/chat", headers,
                               R"({"message":"Yesterday I took my usual supplement"})");
  EXPECT_THAT(logged.body, HasSubstr(R"("response":"Noted.")"));
  RawResponse later =
      Request(kPort, "POST", "/api/chat", headers, R"({"message":"How is my sleep lately?"})");
  EXPECT_THAT(later.body, HasSubstr(R"("response":"Noted.")"));
  EXPECT_THAT(later.body, ::testing::Not(HasSubstr("\"error\"")));

  // The later turn reached the physician with the logged word in its context.
  auto requests = (*fake)->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(requests.back().body, HasSubstr("How is my sleep lately?"));
  EXPECT_THAT(requests.back().body, HasSubstr("piperine"));
  ASSERT_EQ(Stop(*corvane), 0);
}

TEST(JournalChatTest, HostileExtractionStoresNothing) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
      res.body =
          R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":true,\"operations\":[{\"category\":\"food'; DROP TABLE journal_entries;--\"}]}"}}]})";
    } else {
      res.body = R"({"choices":[{"message":{"content":"Tell me more."}}]})";
    }
    return res;
  });
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                             R"({"message":"I had soup for lunch"})");
  EXPECT_EQ(chat.status, 200);
  EXPECT_THAT(chat.body, HasSubstr(R"("response":"Tell me more.")"));
  EXPECT_THAT(chat.body, HasSubstr(R"("journal_status":"unavailable")"));

  // An unknown category is refused outright (no second extraction).
  auto requests = (*fake)->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].body, HasSubstr("The current journal operation failed and was not "
                                          "committed."));

  ASSERT_EQ(Stop(*corvane), 0);

  auto db = sql::Database::Open(root + "/PatientData/System/Journals.sqlite");
  ASSERT_TRUE(db) << db.error().message();
  sql::Lease lease = (*db)->Acquire();
  auto counts = lease.QueryOne(
      "SELECT (SELECT count(*) FROM journal_transactions), (SELECT count(*) FROM "
      "journal_entries), (SELECT count(*) FROM raw_intakes), (SELECT count(*) FROM "
      "journal_continuity WHERE status = 'open')");
  ASSERT_TRUE(counts) << counts.error().message();
  // The message itself is kept, and left open for a follow-up.
  EXPECT_EQ(counts->ColumnInt64(0), 0);
  EXPECT_EQ(counts->ColumnInt64(1), 0);
  EXPECT_EQ(counts->ColumnInt64(2), 1);
  EXPECT_EQ(counts->ColumnInt64(3), 1);
}

// A lab result reported in a chat turn also lands in the clinical (FHIR)
// projection, with its provenance, and the next start verifies that store.
TEST(JournalChatTest, LabResultIsProjectedAndVerifiedAtTheNextStart) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start([](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
      res.body =
          R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":true,\"operations\":[{\"category\":\"lab_results\",\"action\":\"add\",\"date_expression\":\"today\",\"resolved_date\":null,\"destination_date\":null,\"target_reference\":null,\"payload\":{\"test_name\":\"Glucose\",\"value\":5.4,\"unit\":\"mmol/l\",\"reference_range\":\"3.9-5.5\",\"flag\":null},\"confidence\":1}],\"summary\":\"Глюкоза 5.4\",\"ambiguities\":[]}"}}]})";
    } else {
      res.body = R"({"choices":[{"message":{"content":"Your glucose is normal."}}]})";
    }
    return res;
  });
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  {
    auto corvane = StartCorvane(tmp, (*fake)->url());
    ASSERT_NE(corvane, nullptr);
    RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                               R"({"message":"My glucose today was 5.4 mmol/l"})");
    EXPECT_EQ(chat.status, 200);
    EXPECT_THAT(chat.body,
                HasSubstr(R"("journal_status":"saved","journal_category":"lab_results")"));
    ASSERT_EQ(Stop(*corvane), 0);
  }
  {
    auto db = sql::Database::Open(root + "/PatientData/System/ClinicalRecord.sqlite");
    ASSERT_TRUE(db) << db.error().message();
    sql::Lease lease = (*db)->Acquire();
    auto version = lease.QueryOne(
        "SELECT v.resource_type, v.version_number, v.assertion_status, v.source_text, "
        "p.actor_type, p.source_type, p.activity, v.resource_json "
        "FROM fhir_resource_versions v JOIN fhir_provenance p ON p.id = v.provenance_id");
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(version->ColumnText(0), "Observation");
    EXPECT_EQ(version->ColumnInt64(1), 1);
    EXPECT_EQ(version->ColumnText(2), "patient-reported");
    EXPECT_EQ(version->ColumnText(3), "My glucose today was 5.4 mmol/l");
    EXPECT_EQ(version->ColumnText(4) + "|" + version->ColumnText(5) + "|" + version->ColumnText(6),
              "patient|journal_transaction|add");
    EXPECT_THAT(version->ColumnText(7), HasSubstr(R"("code":"mmol/L")"));
    auto more = version->Step();
    ASSERT_TRUE(more);
    EXPECT_FALSE(*more) << "one version only";
  }
  // The next start verifies the store and serves.
  auto again = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Stop(*again), 0);
}

// A crash or a full disk left the day file's last line torn. The next
// commit to that day starts its line on a fresh line, and every later start
// passes over the torn line (named, counted in the status) instead of
// failing on it.
TEST(JournalChatTest, CommitAfterATornLineAndTheNextStart) {
  TempDir tmp;
  auto fake = StartBreakfastProvider();
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  const std::string day_file =
      root + "/PatientData/Journals/food/" + Now().UTC().AddDate(0, 0, -1).DayString() + ".jsonl";
  const std::string torn = R"({"entry_id":"old","lifecycle":"active","occurred_on":"19)";
  {
    auto corvane = StartCorvane(tmp, (*fake)->url());
    ASSERT_NE(corvane, nullptr);
    std::filesystem::create_directories(root + "/PatientData/Journals/food");
    WriteTextFile(day_file, torn);
    RawResponse chat = Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                               R"({"message":"I had oatmeal for breakfast yesterday"})");
    EXPECT_THAT(chat.body, HasSubstr(R"("journal_status":"saved")"));
    ASSERT_EQ(Stop(*corvane), 0);
  }
  const std::string written = ReadTextFile(day_file);
  ASSERT_EQ(written.rfind(torn + "\n{\"entry_id\":", 0), 0u) << written;
  EXPECT_EQ(written.back(), '\n');
  EXPECT_EQ(written.find('\n', torn.size() + 1), written.size() - 1) << "one whole line after it";

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Process corvane({"CORVANE3_DATA_ROOT=" + root, "HOME=" + tmp.Sub("home"), "PATH=/usr/bin:/bin",
                     "TZ=UTC", "OPENAI_BASE_URL=" + (*fake)->url() + "/v1"});
    bool warned = false;
    int rules = 0;
    while (auto line = corvane.ReadLine()) {
      warned = warned || *line == "[Warning]: Journal line 1 of " + day_file +
                                      " was skipped: not JSON. The file is left as it is.";
      if (*line == std::string(65, '-') && ++rules == 2) break;
    }
    ASSERT_EQ(rules, 2) << "the start did not reach serving";
    EXPECT_TRUE(warned);
    EXPECT_THAT(Request(kPort, "GET", "/api/status").body,
                HasSubstr(R"("journal_lines_skipped":1,)"));
    ASSERT_EQ(Stop(corvane), 0);
  }
  EXPECT_EQ(ReadTextFile(day_file), written);
}

}  // namespace
}  // namespace corvane::testing
