#ifndef CORVANE_TESTS_FHIR_PROJECTOR_FIXTURE_H_
#define CORVANE_TESTS_FHIR_PROJECTOR_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fhir/projector.h"
#include "fhir/store.h"
#include "journal/ledger/ledger_fixture.h"
#include "support/sql_rows.h"

namespace corvane::fhir {

inline constexpr char kDay[] = "2025-03-01";

using journal::ledger::JournalReceipt;
using journal::ledger::ProjectionRecord;

class ProjectorTest : public journal::ledger::LedgerTest {
 protected:
  void SetUp() override {
    journal::ledger::LedgerTest::SetUp();
    auto fhir = OpenStore(dir_.Sub("fhir/ClinicalRecord.sqlite"));
    ASSERT_TRUE(fhir) << fhir.error().message();
    fhir_ = std::move(*fhir);
    // The fixture owns the ledger; the projector only borrows it.
    projector_ = std::make_unique<JournalProjector>(
        fhir_, std::shared_ptr<journal::ledger::TransactionStore>(store_.get(), [](auto*) {}),
        [this] { return mapped_at_; });
  }
  void TearDown() override {
    EXPECT_TRUE(fhir_->Close());
    journal::ledger::LedgerTest::TearDown();
  }

  JournalReceipt CommitAndProject(std::vector<journal::intake::ExtractedOperation> operations) {
    JournalReceipt receipt = Commit(std::move(operations));
    Status projected = projector_->ProjectReceipt(ctx_, receipt);
    EXPECT_TRUE(projected) << projected.error().message();
    return receipt;
  }

  // The operation ids of a committed transaction, in order.
  std::vector<std::string> OperationIDs(const JournalReceipt& receipt) {
    auto records = store_->TransactionProjection(ctx_, receipt.TransactionID);
    EXPECT_TRUE(records) << records.error().message();
    std::vector<std::string> ids;
    if (records) {
      for (const ProjectionRecord& record : *records) ids.push_back(record.OperationID);
    }
    return ids;
  }

  ResourceVersion Current(const std::string& type, const std::string& id) {
    auto version = fhir_->Current(ctx_, type, id);
    EXPECT_TRUE(version) << type << "/" << id << ": " << version.error().message();
    return version ? *version : ResourceVersion();
  }

  std::vector<std::string> FhirRows(const std::string& sql) {
    return testing::QueryRows(*fhir_->DB(), sql);
  }

  std::vector<std::string> FhirSnapshot() {
    std::vector<std::string> all;
    for (const char* table :
         {"fhir_resources", "fhir_resource_versions", "fhir_provenance", "fhir_source_mappings"}) {
      for (const std::string& row :
           FhirRows(std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
        all.push_back(std::string(table) + ": " + row);
      }
    }
    return all;
  }

  std::vector<std::string> Mappings() {
    return FhirRows(
        "SELECT source_system, source_id, resource_type, logical_id FROM fhir_source_mappings "
        "ORDER BY rowid");
  }

  std::string VersionCount() { return FhirRows("SELECT count(*) FROM fhir_resource_versions")[0]; }

  std::shared_ptr<Store> fhir_;
  std::unique_ptr<JournalProjector> projector_;
  Time mapped_at_ = Time::Date(2025, 3, 1, 12, 0, 0, 0, Zone::Utc());
};

}  // namespace corvane::fhir

#endif  // CORVANE_TESTS_FHIR_PROJECTOR_FIXTURE_H_
