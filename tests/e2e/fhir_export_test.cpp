#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/json.h"
#include "core/time.h"
#include "e2e/breakfast_provider.h"
#include "e2e/http_client.h"
#include "e2e/process.h"
#include "e2e/provider_run.h"
#include "sql/database.h"
#include "support/temp_dir.h"

// The record's FHIR export from the real binary, over a clinical store that
// an earlier release wrote.
namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr char kPulseID[] = "3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b";

// A measurement Observation as earlier releases stored it: the local code
// only, heart rate in "{beats}/min", no category.
constexpr char kOldPulse[] =
    R"({"code":{"coding":[{"code":"health-measurements","display":"Health measurements",)"
    R"("system":"https://corvane.app/fhir/CodeSystem/clinical-terms"}],)"
    R"("text":"Health measurements"},"component":[{"code":{"coding":[{"code":)"
    R"("measurement-6c6873345587320b","display":"heart_rate",)"
    R"("system":"https://corvane.app/fhir/CodeSystem/clinical-terms"}],"text":"heart_rate"},)"
    R"("valueQuantity":{"code":"{beats}/min","system":"http://unitsofmeasure.org",)"
    R"("unit":"bpm","value":64}}],"effectiveDateTime":"2025-03-01",)"
    R"("id":"3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b","resourceType":"Observation",)"
    R"("status":"final","subject":{"reference":"Patient/self"}})";

// The body of a chunked reply, and whether it ended with its last chunk.
std::string Dechunk(const std::string& raw, bool* complete) {
  std::string body;
  size_t at = 0;
  *complete = false;
  for (;;) {
    const size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) return body;
    const size_t size = std::strtoul(raw.substr(at, line_end - at).c_str(), nullptr, 16);
    if (size == 0) {
      *complete = true;
      return body;
    }
    body += raw.substr(line_end + 2, size);
    at = line_end + 2 + size + 2;
  }
}

int64_t Versions(const std::string& clinical) {
  auto db = sql::Database::Open(clinical);
  if (!db) return -1;
  sql::Lease lease = (*db)->Acquire();
  auto row = lease.QueryOne("SELECT COUNT(*) FROM fhir_resource_versions");
  return row ? row->ColumnInt64(0) : -1;
}

// Makes the store as an earlier release left it, holding the old pulse.
void WriteEarlierStore(const std::string& clinical) {
  auto db = sql::Database::Open(clinical);
  ASSERT_TRUE(db) << db.error().message();
  sql::Lease lease = (*db)->Acquire();
  ASSERT_TRUE(lease.Exec(
      "DROP TABLE fhir_store_rewrites; DELETE FROM schema_migrations WHERE version = 3; "
      "PRAGMA user_version = 2; "
      "INSERT INTO fhir_provenance VALUES ('p-1', '2025-03-01T09:00:00Z', 'patient', NULL, "
      "'journal_transaction', 'op-1', 'add', '{}'); "
      "INSERT INTO fhir_resources VALUES ('Observation/3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b', "
      "'3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b', 'Observation', 1, 'v-1', "
      "'2025-03-01T09:00:00Z');"));
  ASSERT_TRUE(lease.Execute(
      "INSERT INTO fhir_resource_versions VALUES ('v-1', "
      "'Observation/3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b', '3f2b8c1e-5d4a-4e6f-9a7b-1c2d3e4f5a6b', "
      "1, 'Observation', '4.0.1', ?, 'pulse 64 this morning', 'en', 'patient-reported', "
      "'2025-03-01T09:00:00Z', 'p-1', NULL, 'journal-operation/op-1')",
      std::string(kOldPulse)));
}

TEST(FhirExportTest, AnEarlierStoreIsRecodedOnceAndExportedAsAValidBundle) {
  TempDir tmp;
  auto fake = StartBreakfastProvider();
  ASSERT_TRUE(fake) << fake.error().message();
  const std::string clinical = tmp.Sub("data") + "/PatientData/System/ClinicalRecord.sqlite";
  {
    auto corvane = StartCorvane(tmp, (*fake)->url());
    ASSERT_NE(corvane, nullptr);
    ASSERT_EQ(Stop(*corvane), 0);
  }
  WriteEarlierStore(clinical);

  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  RawResponse res = Request(kCorvanePort, "GET", "/api/export/fhir");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers["content-type"], "application/fhir+json");
  EXPECT_EQ(res.headers["content-disposition"],
            "attachment; filename=\"corvane-record-" + Now().UTC().DayString() + ".json\"");
  EXPECT_EQ(res.headers["transfer-encoding"], "chunked");
  bool complete = false;
  const std::string body = Dechunk(res.body, &complete);
  EXPECT_TRUE(complete) << res.body;
  auto bundle = json::ParseDocument(body);
  ASSERT_TRUE(bundle) << body;
  EXPECT_EQ((*bundle)["resourceType"], "Bundle");
  EXPECT_EQ((*bundle)["type"], "collection");
  ASSERT_EQ((*bundle)["entry"].size(), 1u) << body;
  const auto& entry = (*bundle)["entry"][0];
  EXPECT_EQ(entry["fullUrl"], std::string("urn:uuid:") + kPulseID);
  // The recoded version: LOINC heart rate, "/min", vital signs.
  const std::string resource = json::Encode(entry["resource"]);
  EXPECT_THAT(resource, HasSubstr(R"({"code":"8867-4","display":"Heart rate",)"
                                  R"("system":"http://loinc.org"})"));
  EXPECT_THAT(resource, HasSubstr(R"("valueQuantity":{"code":"/min",)"));
  EXPECT_THAT(resource, HasSubstr(R"("code":"vital-signs")"));
  EXPECT_EQ(Request(kCorvanePort, "POST", "/api/export/fhir").status, 405);
  EXPECT_EQ(Stop(*corvane), 0);
  EXPECT_EQ(Versions(clinical), 2);

  // A second start finds the rewrite done.
  auto again = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Stop(*again), 0);
  EXPECT_EQ(Versions(clinical), 2);
}

}  // namespace
}  // namespace corvane::testing
