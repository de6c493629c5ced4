#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// A journal entry corrected in a later chat turn: its clinical (FHIR) copy
// follows, as the model would phrase each turn.
namespace corvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One extracted operation dated "today" by the patient, aimed at the one
// entry of its category on that day.
json::Json Operation(const std::string& category, const std::string& action, json::Json payload,
                     json::Json destination = nullptr) {
  return {{"category", category},
          {"action", action},
          {"date_expression", "today"},
          {"resolved_date", nullptr},
          {"destination_date", std::move(destination)},
          {"target_reference", nullptr},
          {"payload", std::move(payload)},
          {"confidence", 0.9}};
}

// A chat-completions answer whose message is the strict extraction JSON.
std::string ExtractionAnswer(json::Json operation) {
  json::Json extraction = {{"language", "en"},
                           {"relevant", true},
                           {"operations", json::Json::array({std::move(operation)})},
                           {"summary", "noted"},
                           {"ambiguities", json::Json::array()}};
  json::Json answer = {
      {"choices", json::Json::array({{{"message", {{"content", json::Encode(extraction)}}}}})}};
  return json::Encode(answer);
}

struct Turn {
  std::string message;
  std::string extraction;
};

// The versions of every stored resource, oldest first: type, number,
// assertion status and JSON, joined by "|".
std::vector<std::string> ChatAndReadVersions(const std::vector<Turn>& turns) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start([turns](const fakes::FakeRequest& req) {
    fakes::FakeResponse res;
    res.body = R"({"choices":[{"message":{"content":"Noted."}}]})";
    if (req.body.find("\"journal_operation_extraction\"") == std::string::npos) return res;
    // The latest turn's words are in the request; earlier turns' may be too.
    for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
      if (req.body.find(turn->message) != std::string::npos) {
        res.body = turn->extraction;
        break;
      }
    }
    return res;
  });
  EXPECT_TRUE(fake) << fake.error().message();
  if (!fake) return {};
  auto corvane = StartCorvane(tmp, (*fake)->url());
  EXPECT_NE(corvane, nullptr);
  if (corvane == nullptr) return {};
  for (const Turn& turn : turns) {
    json::Json body = {{"message", turn.message}};
    RawResponse chat = Request(kCorvanePort, "POST", "/api/chat",
                               "Content-Type: application/json\r\n", json::Encode(body));
    EXPECT_EQ(chat.status, 200) << turn.message;
  }
  EXPECT_EQ(Stop(*corvane), 0);

  std::vector<std::string> versions;
  auto db = sql::Database::Open(tmp.Sub("data") + "/PatientData/System/ClinicalRecord.sqlite");
  EXPECT_TRUE(db) << db.error().message();
  if (!db) return versions;
  sql::Lease lease = (*db)->Acquire();
  auto rows = lease.Prepare(
      "SELECT resource_type, version_number, assertion_status, resource_json "
      "FROM fhir_resource_versions ORDER BY resource_key, version_number");
  EXPECT_TRUE(rows) << rows.error().message();
  if (!rows) return versions;
  for (;;) {
    auto more = rows->Step();
    EXPECT_TRUE(more) << more.error().message();
    if (!more || !*more) break;
    versions.push_back(rows->ColumnText(0) + "|" + std::to_string(rows->ColumnInt64(1)) + "|" +
                       rows->ColumnText(2) + "|" + rows->ColumnText(3));
  }
  return versions;
}

// "I had a headache", then "no headache at all": the symptom report must not
// stay current in the clinical record.
TEST(FhirCorrectionsTest, HeadacheCorrectedIntoNoneIsWithdrawn) {
  const std::vector<std::string> versions = ChatAndReadVersions({
      {"I have had a headache since this morning",
       ExtractionAnswer(Operation("well_being", "add",
                                  {{"symptoms", {"headache"}},
                                   {"mood", nullptr},
                                   {"severity", 5},
                                   {"sleep_quality", nullptr},
                                   {"notes", nullptr}}))},
      {"Sorry, I was wrong, there was no headache at all today",
       ExtractionAnswer(Operation("well_being", "correct",
                                  {{"symptoms", json::Json::array()},
                                   {"mood", nullptr},
                                   {"severity", nullptr},
                                   {"sleep_quality", nullptr},
                                   {"notes", nullptr}}))},
  });
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_THAT(versions[0], HasSubstr(R"(Observation|1|patient-reported|)"));
  EXPECT_THAT(versions[1], HasSubstr(R"(Observation|2|entered-in-error|)"));
  EXPECT_THAT(versions[1], HasSubstr(R"("status":"entered-in-error")"));
}

// A weight moved to yesterday, and a glucose value replaced: each is a new
// version of the same Observation with the journal's new day or value.
TEST(FhirCorrectionsTest, MovedAndReplacedEntriesAreNewVersions) {
  const std::string yesterday = Now().UTC().AddDate(0, 0, -1).DayString();
  const json::Json weight = {
      {"readings", json::Json::array({{{"metric", "weight"}, {"value", 71.5}, {"unit", "kg"}}})},
      {"notes", nullptr}};
  const std::vector<std::string> moved = ChatAndReadVersions({
      {"I weighed 71.5 kg this morning",
       ExtractionAnswer(Operation("measurements", "add", weight))},
      {"That weighing was yesterday, not today",
       ExtractionAnswer(Operation("measurements", "move", weight, yesterday))},
  });
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_THAT(moved[0], Not(HasSubstr(yesterday)));
  EXPECT_THAT(moved[1], HasSubstr("Observation|2|patient-reported|"));
  EXPECT_THAT(moved[1], HasSubstr(R"("effectiveDateTime":")" + yesterday + R"(")"));

  auto glucose = [](double value, const char* flag) {
    return json::Json{{"test_name", "Glucose"},
                      {"value", value},
                      {"unit", "mmol/l"},
                      {"reference_range", "3.9-5.5"},
                      {"flag", flag}};
  };
  const std::vector<std::string> replaced = ChatAndReadVersions({
      {"My glucose today was 5.4",
       ExtractionAnswer(Operation("lab_results", "add", glucose(5.4, "normal")))},
      {"I misread the glucose, it was 6.1",
       ExtractionAnswer(Operation("lab_results", "replace", glucose(6.1, "high")))},
  });
  ASSERT_EQ(replaced.size(), 2u);
  EXPECT_THAT(replaced[1], HasSubstr("Observation|2|patient-reported|"));
  EXPECT_THAT(replaced[1], HasSubstr(R"("value":6.1)"));
  EXPECT_THAT(replaced[1], HasSubstr(R"("interpretation":[{"text":"high"}])"));
}

// A medication saved without its name never gives an empty medication
// concept (invalid FHIR). Where the journal asks for the name instead of
// saving it, there is no version at all, which is sound too.
TEST(FhirCorrectionsTest, MedicationWithoutNameSaysSo) {
  const std::vector<std::string> versions = ChatAndReadVersions({
      {"I took one tablet of my pills this morning",
       ExtractionAnswer(
           Operation("medications", "add",
                     {{"name", ""}, {"dose", "1 tablet"}, {"taken", true}, {"notes", nullptr}}))},
  });
  for (const std::string& version : versions) {
    EXPECT_THAT(
        version,
        HasSubstr(R"x("medicationCodeableConcept":{"text":"medication (name not given)"})x"));
  }
}

}  // namespace
}  // namespace corvane::testing
