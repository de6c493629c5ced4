// What reaches the journal from real model answers: shapes no schema allows,
// days that are not on the calendar, and a patient who takes back what they
// just said. Each turn goes through the chat endpoint of the real binary,
// with a fake OpenAI answering the extraction as the model would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "sql/database.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint16_t kPort = kCorvanePort;

json::OrderedJson Lunch(const std::string& item) {
  return {{"meal_type", "lunch"},
          {"items", json::OrderedJson::array({{{"name", item}, {"amount", nullptr}}})},
          {"water_ml", nullptr},
          {"notes", nullptr}};
}

json::OrderedJson Operation(const std::string& category, const std::string& action,
                            const std::string& date_expression, json::OrderedJson payload) {
  return {{"category", category},
          {"action", action},
          {"date_expression", date_expression},
          {"resolved_date", nullptr},
          {"destination_date", nullptr},
          {"target_reference", nullptr},
          {"payload", std::move(payload)},
          {"confidence", 0.9}};
}

json::OrderedJson Target(const std::string& item, const std::string& meal_type) {
  return {{"category", "food"}, {"date", nullptr}, {"item", item}, {"meal_type", meal_type}};
}

// The chat-completions body whose content is the model's extraction.
std::string ExtractionReply(std::vector<json::OrderedJson> operations) {
  json::OrderedJson content = {{"language", "en"},
                               {"relevant", true},
                               {"operations", std::move(operations)},
                               {"summary", "Изменения журнала"},
                               {"ambiguities", json::OrderedJson::array()}};
  json::OrderedJson body = {
      {"choices", json::OrderedJson::array({{{"message", {{"content", json::Encode(content)}}}}})}};
  return json::Encode(body);
}

// A fake OpenAI that answers the extraction of each patient message with the
// reply given for it and every physician turn with "Noted.".
Result<std::unique_ptr<fakes::FakeServer>> StartModel(std::map<std::string, std::string> replies) {
  return fakes::FakeServer::Start([replies](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    res.body = R"({"choices":[{"message":{"content":"Noted."}}]})";
    if (req.body.find("\"journal_operation_extraction\"") == std::string::npos) return res;
    for (const auto& [message, reply] : replies) {
      if (req.body.find("Patient input:\\n" + message) != std::string::npos) res.body = reply;
    }
    return res;
  });
}

RawResponse Chat(const std::string& message) {
  return Request(kPort, "POST", "/api/chat", "Content-Type: application/json\r\n",
                 R"({"message":")" + message + R"("})");
}

// Rows of a query on the journal ledger, columns joined by "|".
std::vector<std::string> LedgerRows(const std::string& root, const std::string& query) {
  std::vector<std::string> rows;
  auto db = sql::Database::Open(root + "/PatientData/System/Journals.sqlite");
  EXPECT_TRUE(db) << db.error().message();
  if (!db) return rows;
  sql::Lease lease = (*db)->Acquire();
  auto statement = lease.Prepare(query);
  EXPECT_TRUE(statement) << statement.error().message();
  if (!statement) return rows;
  while (true) {
    auto more = statement->Step();
    if (!more || !*more) break;
    std::string row;
    for (int i = 0; i < statement->ColumnCount(); ++i) {
      if (i > 0) row += "|";
      row += statement->ColumnText(i);
    }
    rows.push_back(row);
  }
  return rows;
}

// A payload outside the schema is refused even when its day could not be
// read; a category in blanks is stored under its own name; an undated but
// valid report is kept on the message's day with the question noted.
TEST(JournalIntakeTest, OnlySchemaValidOperationsAreCommitted) {
  TempDir tmp;
  auto fake = StartModel({
      {"420 kcal in the morning-ish",
       ExtractionReply({Operation("food", "add", "in the morning-ish", {{"calories", 420}})})},
      {"soup for lunch", ExtractionReply({Operation(" food", "add", "lunch-ish", Lunch("soup"))})},
  });
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  const std::string today = Now().UTC().DayString();  // the binary runs in UTC

  RawResponse refused = Chat("420 kcal in the morning-ish");
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, Not(HasSubstr(R"("journal_status":"saved")")));
  EXPECT_TRUE(LedgerRows(root, "SELECT id FROM journal_entries").empty());

  RawResponse trimmed = Chat("soup for lunch");
  EXPECT_THAT(trimmed.body, HasSubstr(R"("journal_status":"saved")"));
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_EQ(LedgerRows(root, "SELECT category, occurred_on FROM journal_entries"),
            std::vector<std::string>{"food|" + today});
  EXPECT_EQ(LedgerRows(root, "SELECT DISTINCT category FROM journal_operations"),
            std::vector<std::string>{"food"});
  const std::string journals = root + "/PatientData/Journals";
  EXPECT_FALSE(std::filesystem::exists(journals + "/ food"));
  const std::string day_file = ReadTextFile(journals + "/food/" + today + ".jsonl");
  EXPECT_THAT(day_file, HasSubstr(R"("name":"soup")"));
  EXPECT_THAT(day_file, HasSubstr(R"("code":"event_date")"));
  EXPECT_THAT(day_file, Not(HasSubstr("calories")));
}

// A move to a day that is not on the calendar is refused, and no file is
// named after it; the entry stays where it was.
TEST(JournalIntakeTest, MoveToADayThatDoesNotExistIsRefused) {
  TempDir tmp;
  json::OrderedJson move = Operation("food", "move", "yesterday", Lunch("soup"));
  move["destination_date"] = "2026-02-30";
  move["target_reference"] = Target("soup", "lunch");
  auto fake = StartModel({
      {"soup for lunch yesterday",
       ExtractionReply({Operation("food", "add", "yesterday", Lunch("soup"))})},
      {"move the soup to 30 February", ExtractionReply({move})},
  });
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  const std::string yesterday = Now().UTC().AddDate(0, 0, -1).DayString();

  EXPECT_THAT(Chat("soup for lunch yesterday").body, HasSubstr(R"("journal_status":"saved")"));
  RawResponse moved = Chat("move the soup to 30 February");
  EXPECT_EQ(moved.status, 200);
  EXPECT_THAT(moved.body, Not(HasSubstr(R"("journal_status":"saved")")));
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_EQ(LedgerRows(root, "SELECT occurred_on, lifecycle FROM journal_entries"),
            std::vector<std::string>{yesterday + "|active"});
  EXPECT_FALSE(std::filesystem::exists(root + "/PatientData/Journals/food/2026-02-30.jsonl"));
}

// "Soup for lunch, no wait, I did not eat it": the cancel aims at what the
// same message added. The message commits and the soup is not in force,
// also when only the add names the day.
TEST(JournalIntakeTest, AddTakenBackInTheSameMessageCommits) {
  TempDir tmp;
  json::OrderedJson cancel_today = Operation("food", "cancel", "today", Lunch("soup"));
  cancel_today["target_reference"] = Target("soup", "lunch");
  json::OrderedJson cancel_undated = Operation("food", "cancel", "", Lunch("pie"));
  cancel_undated["target_reference"] = Target("pie", "lunch");
  auto fake = StartModel({
      {"soup for lunch, no wait, I did not eat it",
       ExtractionReply({Operation("food", "add", "today", Lunch("soup")), cancel_today})},
      {"pie for lunch yesterday, no, I skipped it",
       ExtractionReply({Operation("food", "add", "yesterday", Lunch("pie")), cancel_undated})},
  });
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  for (const char* message :
       {"soup for lunch, no wait, I did not eat it", "pie for lunch yesterday, no, I skipped it"}) {
    SCOPED_TRACE(message);
    EXPECT_THAT(Chat(message).body, HasSubstr(R"("journal_status":"saved")"));
  }
  ASSERT_EQ(Stop(*corvane), 0);

  EXPECT_EQ(LedgerRows(root, "SELECT state, count(*) FROM journal_transactions GROUP BY state"),
            std::vector<std::string>{"committed|2"});
  EXPECT_EQ(
      LedgerRows(root, "SELECT occurred_on, lifecycle FROM journal_entries ORDER BY occurred_on"),
      (std::vector<std::string>{Now().UTC().AddDate(0, 0, -1).DayString() + "|cancelled",
                                Now().UTC().DayString() + "|cancelled"}));
  EXPECT_EQ(LedgerRows(root, "SELECT count(*) FROM journal_receipt_entries"),
            std::vector<std::string>{"2"});
}

// A draft left by an earlier generation of the journal is dated, at the
// next start, by the patient's day when it was made: 21:30 UTC is already
// the next day five hours east.
TEST(JournalIntakeTest, LegacyDraftIsDatedByThePatientsLocalDay) {
  TempDir tmp;
  auto fake = StartModel({});
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string root = tmp.Sub("data");
  {
    auto corvane = StartCorvane(tmp, (*fake)->url());
    ASSERT_NE(corvane, nullptr);
    ASSERT_EQ(Stop(*corvane), 0);
  }
  {
    auto db = sql::Database::Open(root + "/PatientData/System/Journals.sqlite");
    ASSERT_TRUE(db) << db.error().message();
    sql::Lease lease = (*db)->Acquire();
    json::OrderedJson undated = Operation("food", "add", "at lunch", Lunch("soup"));
    const std::string extraction =
        json::Encode(json::OrderedJson{{"language", "en"},
                                       {"relevant", true},
                                       {"operations", json::OrderedJson::array({undated})},
                                       {"summary", "Обед"},
                                       {"ambiguities", json::OrderedJson::array()}});
    const std::string at = "2026-08-20T21:30:00Z";
    ASSERT_TRUE(lease.Execute(
        "INSERT INTO raw_intakes (id, received_at, source, language, raw_text, sha256) "
        "VALUES ('intake-1', ?, 'user_text', 'en', 'soup at lunch', ?)",
        at, std::string(64, 'a')));
    ASSERT_TRUE(lease.Execute(
        "INSERT INTO journal_transactions (id, raw_intake_id, state, contract_version, "
        "created_at, updated_at) VALUES ('tx-1', 'intake-1', 'pending', "
        "'voice-journal-operations/1', ?, ?)",
        at, at));
    ASSERT_TRUE(lease.Execute(
        "INSERT INTO journal_drafts (transaction_id, extraction_json, summary, ambiguities_json, "
        "created_at, updated_at) VALUES ('tx-1', ?, 'Обед', '[]', ?, ?)",
        extraction, at, at));
  }
  {
    Process corvane({"CORVANE3_DATA_ROOT=" + root, "HOME=" + tmp.Sub("home"), "PATH=/usr/bin:/bin",
                     "TZ=UTC-5", "OPENAI_API_KEY=sk-test-key",
                     "OPENAI_BASE_URL=" + (*fake)->url() + "/v1"});
    int rules = 0;
    while (auto line = corvane.ReadLine()) {
      if (*line == std::string(65, '-') && ++rules == 2) break;
    }
    ASSERT_EQ(rules, 2) << "the start did not reach serving";
    ASSERT_EQ(Stop(corvane), 0);
  }
  EXPECT_EQ(LedgerRows(root, "SELECT occurred_on FROM journal_entries"),
            std::vector<std::string>{"2026-08-21"});
  EXPECT_TRUE(std::filesystem::exists(root + "/PatientData/Journals/food/2026-08-21.jsonl"));
}

}  // namespace
}  // namespace corvane::testing
