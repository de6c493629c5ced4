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

}  // namespace
}  // namespace corvane::testing
