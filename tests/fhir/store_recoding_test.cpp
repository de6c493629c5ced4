#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/projector.h"
#include "fhir/store.h"
#include "fhir/store_fixture.h"
#include "fhir/vital_signs.h"
#include "journal/ledger/ledger_records.h"
#include "sql/database.h"

// Stores written before measurement Observations carried standard codings
// gain them at open: one new version per affected resource, exactly once.
namespace corvane::fhir {
namespace {

constexpr char kTerms[] = "https://corvane.app/fhir/CodeSystem/clinical-terms";

// A measurements Observation as the projector wrote it before: local codes
// only, heart rate in "{beats}/min", no category.
std::string OldMeasurement(const std::string& id, const std::string& metric, double value,
                           const std::string& unit, const std::string& status = "final") {
  json::Json quantity = {{"value", value}, {"unit", unit}};
  if (std::optional<std::string> code = ucumCode(unit)) {
    quantity["system"] = std::string(kUCUMSystem);
    quantity["code"] = *code;
  }
  json::Json component = {
      {"code",
       {{"coding",
         {{{"system", kTerms}, {"code", localCode("measurement", metric)}, {"display", metric}}}},
        {"text", metric}}},
      {"valueQuantity", quantity}};
  return json::Encode(json::Json{{"resourceType", "Observation"},
                                 {"id", id},
                                 {"status", status},
                                 {"effectiveDateTime", "2025-03-01"},
                                 {"subject", {{"reference", "Patient/self"}}},
                                 {"code",
                                  {{"coding",
                                    {{{"system", kTerms},
                                      {"code", "health-measurements"},
                                      {"display", "Health measurements"}}}},
                                   {"text", "Health measurements"}}},
                                 {"component", json::Json::array({component})}});
}

// The same reading as the projector builds it today.
std::string TodaysMeasurement(const std::string& id, const std::string& metric, double value,
                              const std::string& unit) {
  journal::ledger::ProjectionRecord record;
  record.Category = "measurements";
  record.Action = "add";
  record.EffectiveDate = "2025-03-01";
  record.Payload.text = json::Encode(json::Json{
      {"readings", {{{"metric", metric}, {"value", value}, {"unit", unit}}}}, {"notes", nullptr}});
  auto built = buildJournalResource(record, id);
  EXPECT_TRUE(built) << built.error().message();
  return built ? built->json : "";
}

class StoreRecodingTest : public StoreTest {
 protected:
  // The store as the release before the codings left it: written, then
  // without the rewrite's table and migration.
  void WriteOldStore() {
    MustPut(Input(OldMeasurement("pulse", "heart_rate", 64, "bpm"), "op-pulse"));
    MustPut(Input(OldMeasurement("weight", "weight", 70, "kg"), "op-weight-1"));
    MustPut(Input(OldMeasurement("weight", "weight", 71, "lbs"), "op-weight-2"));
    PutInput withdrawn = Input(OldMeasurement("temp", "temperature", 38.5, "C"), "op-temp-1");
    MustPut(withdrawn);
    withdrawn =
        Input(OldMeasurement("temp", "temperature", 38.5, "C", "entered-in-error"), "op-temp-2");
    withdrawn.status = std::string(kAssertionEnteredInError);
    MustPut(withdrawn);
    MustPut(Input(TodaysMeasurement("coded", "sleep_hours", 7, "h"), "op-coded"));
    MustPut(Input(R"({"resourceType":"Observation","id":"lab","status":"final",)"
                  R"("code":{"text":"health-measurements of a lab"}})",
                  "op-lab"));
    MustPut(
        Input(R"({"resourceType":"MedicationStatement","id":"med","status":"active"})", "op-med"));
    ASSERT_TRUE(store_->Close());
    store_.reset();
    auto db = sql::Database::Open(path_);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(
        (*db)->Exec("DROP TABLE fhir_store_rewrites; "
                    "DELETE FROM schema_migrations WHERE version = 3; "
                    "PRAGMA user_version = 2;"));
    ASSERT_TRUE((*db)->Close());
  }

  std::vector<std::string> VersionsPerResource() {
    return Rows(
        "SELECT resource_key, COUNT(*) FROM fhir_resource_versions GROUP BY resource_key "
        "ORDER BY resource_key");
  }

  std::vector<std::string> Everything() {
    std::vector<std::string> rows;
    for (const char* table :
         {"fhir_provenance", "fhir_resources", "fhir_resource_versions", "fhir_store_rewrites"}) {
      for (std::string& row : Rows(std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
        rows.push_back(row);
      }
    }
    return rows;
  }
};

TEST_F(StoreRecodingTest, EachOldMeasurementGetsOneNewVersionOnceAndNothingElseChanges) {
  WriteOldStore();
  Open();
  EXPECT_EQ(VersionsPerResource(),
            (std::vector<std::string>{"MedicationStatement/med|1", "Observation/coded|1",
                                      "Observation/lab|1", "Observation/pulse|2",
                                      "Observation/temp|3", "Observation/weight|3"}));

  // The new versions are what the projector writes today, trusted as the
  // versions they follow, and say who made them and from what.
  const ResourceVersion pulse = *store_->Current(ctx_, "Observation", "pulse");
  EXPECT_EQ(pulse.Resource.text, TodaysMeasurement("pulse", "heart_rate", 64, "bpm"));
  EXPECT_EQ(pulse.status, kAssertionPatientReported);
  EXPECT_EQ(pulse.SourceText, "glucose 5.4 this morning");
  const ResourceVersion weight = *store_->Current(ctx_, "Observation", "weight");
  EXPECT_EQ(weight.Resource.text, TodaysMeasurement("weight", "weight", 71, "lbs"));
  EXPECT_EQ(Rows("SELECT p.actor_type, p.source_type, p.activity, p.detail_json, "
                 "p.source_id = s.version_id FROM fhir_resource_versions v "
                 "JOIN fhir_provenance p ON p.id = v.provenance_id "
                 "JOIN fhir_resource_versions s ON s.version_id = v.supersedes_version_id "
                 "WHERE v.version_id = '" +
                 weight.VersionID + "'"),
            std::vector<std::string>{
                R"(system|fhir_store_rewrite|recode|{"rewrite":"vital-sign-codings"}|1)"});
  // A withdrawn measurement stays withdrawn.
  const ResourceVersion temp = *store_->Current(ctx_, "Observation", "temp");
  EXPECT_EQ(temp.status, kAssertionEnteredInError);
  auto temp_json = json::ParseDocument(temp.Resource.text);
  ASSERT_TRUE(temp_json);
  EXPECT_EQ((*temp_json)["status"], "entered-in-error");
  EXPECT_EQ((*temp_json)["component"][0]["valueQuantity"]["code"], "Cel");

  const std::vector<std::string> first = Everything();
  ASSERT_TRUE(store_->Close());
  store_.reset();
  Open();
  EXPECT_EQ(Everything(), first) << "a second open adds nothing";
}

// A rewrite that fails part-way leaves the store as it was, and the next
// open does the whole of it.
TEST_F(StoreRecodingTest, ARewriteCutShortLeavesNothingAndRunsAgain) {
  WriteOldStore();
  std::vector<std::string> before;
  {
    auto db = sql::Database::Open(path_);
    ASSERT_TRUE(db) << db.error().message();
    // The second resource to recode (temp, after pulse) fails.
    ASSERT_TRUE((*db)->Exec(
        "CREATE TRIGGER fail_temp BEFORE INSERT ON fhir_resource_versions "
        "WHEN NEW.logical_id = 'temp' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    before = testing::QueryRows(**db, "SELECT * FROM fhir_resource_versions ORDER BY 1");
    ASSERT_TRUE((*db)->Close());
  }
  auto failed = OpenStore(path_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("disk I/O error"), std::string::npos)
      << failed.error().message();
  {
    auto db = sql::Database::Open(path_);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(testing::QueryRows(**db, "SELECT * FROM fhir_resource_versions ORDER BY 1"), before);
    EXPECT_EQ(testing::QueryRows(**db, "SELECT COUNT(*) FROM fhir_store_rewrites"),
              std::vector<std::string>{"0"});
    ASSERT_TRUE((*db)->Exec("DROP TRIGGER fail_temp"));
    ASSERT_TRUE((*db)->Close());
  }
  Open();
  EXPECT_EQ(VersionsPerResource(),
            (std::vector<std::string>{"MedicationStatement/med|1", "Observation/coded|1",
                                      "Observation/lab|1", "Observation/pulse|2",
                                      "Observation/temp|3", "Observation/weight|3"}));
  EXPECT_EQ(Rows("SELECT name FROM fhir_store_rewrites"),
            std::vector<std::string>{"vital-sign-codings"});
}

}  // namespace
}  // namespace corvane::fhir
