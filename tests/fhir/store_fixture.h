#ifndef CORVANE_TESTS_FHIR_STORE_FIXTURE_H_
#define CORVANE_TESTS_FHIR_STORE_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/store.h"
#include "sql/database.h"
#include "support/sql_rows.h"
#include "support/temp_dir.h"

namespace corvane::fhir {

inline const Time kRecorded = Time::Date(2026, 3, 1, 8, 15, 30, 500000000, Zone::Fixed(3600));
inline constexpr const char* kRecordedStored = "2026-03-01T07:15:30.5Z";

inline std::vector<std::string> QueryRows(sql::Database* db, const std::string& sql) {
  return testing::QueryRows(*db, sql);
}

inline std::string Observation(const std::string& id, const std::string& status = "final") {
  return R"({"resourceType":"Observation","id":")" + id + R"(","status":")" + status + R"("})";
}

inline PutInput Input(const std::string& resource, const std::string& projection_id = "") {
  PutInput input;
  input.Resource = json::RawJson{resource};
  input.ProjectionID = projection_id;
  input.SourceText = "glucose 5.4 this morning";
  input.SourceLanguage = "en";
  input.status = std::string(kAssertionPatientReported);
  input.Provenance.ActorType = "patient";
  input.Provenance.SourceType = "journal-operation";
  input.Provenance.SourceID = "op-1";
  input.Provenance.Activity = "create";
  input.Provenance.Detail = json::RawJson{R"({"entry":"e-1"})"};
  input.RecordedAt = kRecorded;
  return input;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
  }

  void Open() {
    auto store = OpenStore(path_);
    ASSERT_TRUE(store) << store.error().message();
    store_ = std::move(*store);
  }

  std::vector<std::string> Rows(const std::string& sql) { return QueryRows(store_->DB(), sql); }
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }
  // Row counts of provenance, resources and versions.
  std::string Counts() {
    return One(
        "SELECT (SELECT COUNT(*) FROM fhir_provenance), (SELECT COUNT(*) FROM fhir_resources), "
        "(SELECT COUNT(*) FROM fhir_resource_versions)");
  }

  ResourceVersion MustPut(const PutInput& input) {
    auto version = store_->Put(ctx_, input);
    EXPECT_TRUE(version) << version.error().message();
    return version ? *version : ResourceVersion();
  }

  testing::TempDir dir_;
  const std::string path_ = dir_.Sub("data/fhir/ClinicalRecord.sqlite");
  const Context ctx_ = Context::Background();
  std::unique_ptr<Store> store_;
};

}  // namespace corvane::fhir

#endif  // CORVANE_TESTS_FHIR_STORE_FIXTURE_H_
