// Projects one journal entry of every projected category, then withdraws,
// corrects, moves and replaces them, all into a scratch FHIR store, and
// prints every stored resource version as one JSON document per line (with
// "export", then the store's export Bundle on the last line). The schema check
// (fhir_schema.test.mjs) validates what it prints.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/time.h"
#include "fhir/bundle_export.h"
#include "fhir/projector.h"
#include "fhir/store.h"
#include "journal/ledger/transaction_store.h"
#include "support/temp_dir.h"

namespace corvane::fhir {
namespace {

constexpr char kDay[] = "2025-03-01";

journal::intake::ExtractedOperation Operation(std::string category, std::string action,
                                              std::string payload) {
  journal::intake::ExtractedOperation op;
  op.Category = std::move(category);
  op.Action = std::move(action);
  op.DateExpression = "today";
  op.ResolvedDate = kDay;
  op.Payload.text = std::move(payload);
  op.Confidence = 0.9;
  return op;
}

class Samples {
 public:
  Samples(std::shared_ptr<journal::ledger::TransactionStore> journal, std::shared_ptr<Store> fhir)
      : journal_(std::move(journal)), fhir_(std::move(fhir)), projector_(fhir_, journal_) {}

  // Records the operations as one chat message, commits them and projects
  // the receipt, as the journal manager does.
  Status Commit(std::vector<journal::intake::ExtractedOperation> operations) {
    const std::string n = std::to_string(++messages_);
    now_ = now_.Add(std::chrono::minutes(1));
    journal::ledger::RawIntake intake{
        "intake-" + n, now_, "user_text", "en", "sample message " + n, std::string(64, '0')};
    CORVANE_RETURN_IF_ERROR(journal_->SaveRawIntake(ctx_, intake));
    journal::intake::OperationExtraction extraction;
    extraction.Language = "en";
    extraction.Relevant = true;
    extraction.Operations = std::move(operations);
    extraction.Summary = "sample " + n;
    const std::string tx = "tx-" + n;
    CORVANE_RETURN_IF_ERROR(journal_->SaveDraft(ctx_, tx, intake.ID, extraction, now_));
    Result<journal::ledger::JournalReceipt> receipt = journal_->CommitDraft(ctx_, tx, now_);
    if (!receipt) return receipt.error();
    return projector_.ProjectReceipt(ctx_, *receipt);
  }

  Result<std::vector<std::string>> StoredResources() {
    sql::Lease lease = fhir_->DB()->Acquire(ctx_);
    Result<sql::Statement> rows = lease.Prepare(
        "SELECT resource_json FROM fhir_resource_versions "
        "ORDER BY resource_type, logical_id, version_number");
    if (!rows) return rows.error();
    std::vector<std::string> resources;
    for (;;) {
      Result<bool> more = rows->Step();
      if (!more) return more.error();
      if (!*more) return resources;
      resources.push_back(rows->ColumnText(0));
    }
  }

 private:
  const Context ctx_ = Context::Background();
  std::shared_ptr<journal::ledger::TransactionStore> journal_;
  std::shared_ptr<Store> fhir_;
  JournalProjector projector_;
  Time now_ = Time::Date(2025, 3, 1, 9, 0, 0, 0, Zone::Utc());
  int messages_ = 0;
};

Status Run(const std::string& folder, std::string_view what) {
  Result<std::unique_ptr<journal::ledger::TransactionStore>> journal =
      journal::ledger::OpenTransactionStore(folder + "/journal/Journals.sqlite");
  if (!journal) return journal.error();
  Result<std::unique_ptr<Store>> fhir = OpenStore(folder + "/fhir/ClinicalRecord.sqlite");
  if (!fhir) return fhir.error();
  std::shared_ptr<journal::ledger::TransactionStore> journal_store = std::move(*journal);
  std::shared_ptr<Store> fhir_store = std::move(*fhir);
  Samples samples(journal_store, fhir_store);

  // Every optional member present, so the schema sees each one.
  CORVANE_RETURN_IF_ERROR(samples.Commit({
      Operation("lab_results", "add",
                R"({"test_name":"Glucose","value":5.4,"unit":" mmol/l ",)"
                R"("reference_range":"3.9-5.5","flag":"normal"})"),
      Operation("measurements", "add",
                R"({"readings":[{"metric":"blood_pressure_systolic","value":120,"unit":"mmHg"},)"
                R"({"metric":"blood_pressure_diastolic","value":80,"unit":"mmHg"},)"
                R"({"metric":"weight","value":71.5,"unit":"kg"},)"
                R"({"metric":"weight","value":157.6,"unit":"lbs"},)"
                R"({"metric":"heart_rate","value":64,"unit":"bpm"},)"
                R"({"metric":"temperature","value":99.1,"unit":"°F"},)"
                R"({"metric":"blood_sugar","value":98,"unit":"mg/dl"},)"
                R"({"metric":"blood_sugar","value":5.4,"unit":"mmol/l"},)"
                R"({"metric":"sleep_hours","value":7.5,"unit":"hours"},)"
                R"({"metric":"sleep_hours","value":7,"unit":"naps"}],"notes":"morning"})"),
      Operation("well_being", "add",
                R"({"symptoms":["headache","nausea"],"mood":"low","severity":6,)"
                R"("sleep_quality":"poor","notes":"since noon"})"),
      Operation("medications", "add",
                R"({"name":"Ibuprofen","dose":"200 mg","taken":true,"notes":"with food"})"),
  }));
  CORVANE_RETURN_IF_ERROR(samples.Commit({Operation("medications", "cancel", "null")}));
  CORVANE_RETURN_IF_ERROR(samples.Commit(
      {Operation("measurements", "correct",
                 R"({"readings":[{"metric":"blood_pressure_systolic","value":135,"unit":"mm Hg"},)"
                 R"({"metric":"blood_pressure_diastolic","value":85,"unit":"mm Hg"}]})")}));
  // The other corrections: a moved measurement, a replaced lab value, a
  // headache corrected into none (withdrawn), a cancelled lab result and a
  // medication whose name was not given.
  journal::intake::ExtractedOperation move = Operation("measurements", "move", "null");
  move.DestinationDate = "2025-02-27";
  CORVANE_RETURN_IF_ERROR(samples.Commit({move}));
  CORVANE_RETURN_IF_ERROR(
      samples.Commit({Operation("lab_results", "replace",
                                R"({"test_name":"Glucose","value":6.1,"unit":"mmol/l",)"
                                R"("reference_range":"3.9-5.5","flag":"high"})")}));
  CORVANE_RETURN_IF_ERROR(samples.Commit({Operation(
      "well_being", "correct",
      R"({"symptoms":[],"mood":null,"severity":null,"sleep_quality":null,"notes":null})")}));
  CORVANE_RETURN_IF_ERROR(samples.Commit({Operation("lab_results", "cancel", "null")}));
  CORVANE_RETURN_IF_ERROR(samples.Commit({Operation(
      "medications", "add", R"({"name":"","dose":"1 tablet","taken":false,"notes":null})")}));

  Result<std::vector<std::string>> resources = samples.StoredResources();
  if (!resources) return resources.error();
  for (const std::string& resource : *resources) std::cout << resource << "\n";
  if (what == "export") {
    // Then the record as the export endpoint sends it, on one line.
    BundleOptions options;
    options.id = "samples";
    options.timestamp = Time::Date(2025, 3, 2, 8, 0, 0, 0, Zone::Utc());
    options.page_size = 3;  // several pages, as a large record has
    CORVANE_RETURN_IF_ERROR(
        WriteRecordBundle(Context::Background(), *fhir_store, options, [](std::string_view piece) {
          std::cout << piece;
          return true;
        }));
    std::cout << "\n";
  }
  CORVANE_RETURN_IF_ERROR(fhir_store->Close());
  return journal_store->Close();
}

}  // namespace
}  // namespace corvane::fhir

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  corvane::testing::TempDir dir;
  if (dir.path().empty()) {
    std::cerr << "fhir_samples: cannot create a temporary folder\n";
    return 1;
  }
  corvane::Status status = corvane::fhir::Run(dir.path(), what);
  if (!status) {
    std::cerr << "fhir_samples: " << status.error().message() << "\n";
    return 1;
  }
  return 0;
}
