#include "fhir/projector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fhir/projector_fixture.h"
#include "fhir/store.h"
#include "journal/ledger/stored_time.h"

// The projector over a real ledger and a real FHIR store.
namespace corvane::fhir {
namespace {

TEST_F(ProjectorTest, LabResultBecomesObservationWithProvenanceAndMapping) {
  const JournalReceipt receipt = CommitAndProject(
      {Op("lab_results", "add", kDay,
          R"({"test_name":"Glucose","value":5.4,"unit":" mmol/l ","reference_range":"3.9-5.5",)"
          R"("flag":"normal"})")});
  const std::string entry = receipt.EntryIDs.at(0);
  const std::string operation = OperationIDs(receipt).at(0);

  const ResourceVersion version = Current("Observation", entry);
  EXPECT_EQ(version.Resource.text,
            R"({"category":[{"text":"laboratory"}],)"
            R"("code":{"coding":[{"code":"laboratory-88a2f109b13da155","display":"Glucose",)"
            R"("system":"https://corvane.app/fhir/CodeSystem/clinical-terms"}],"text":"Glucose"},)"
            R"("effectiveDateTime":"2025-03-01","id":")" +
                entry +
                R"(","interpretation":[{"text":"normal"}],"referenceRange":[{"text":"3.9-5.5"}],)"
                R"("resourceType":"Observation","status":"final",)"
                R"("subject":{"reference":"Patient/self"},)"
                R"("valueQuantity":{"code":"mmol/L","system":"http://unitsofmeasure.org",)"
                R"("unit":" mmol/l ","value":5.4}})");
  EXPECT_EQ(version.VersionNumber, 1);
  EXPECT_EQ(version.Supersedes, "");
  EXPECT_EQ(version.status, "patient-reported");
  EXPECT_EQ(version.SourceText, "message 1");
  EXPECT_EQ(version.SourceLanguage, "ru");
  EXPECT_EQ(version.RecordedAt, receipt.CommittedAt);

  EXPECT_EQ(FhirRows("SELECT projection_id FROM fhir_resource_versions"),
            std::vector<std::string>{"journal-operation/" + operation});
  EXPECT_EQ(FhirRows("SELECT actor_type, actor_identifier, source_type, source_id, activity, "
                     "detail_json FROM fhir_provenance"),
            std::vector<std::string>{"patient|NULL|journal_transaction|" + operation + "|add|{}"});
  EXPECT_EQ(FhirRows("SELECT source_system, source_id, resource_type, logical_id, created_at "
                     "FROM fhir_source_mappings"),
            std::vector<std::string>{"corvane-journal-entry|" + entry + "|Observation|" + entry +
                                     "|" + journal::ledger::StoredTime(mapped_at_)});
}

TEST_F(ProjectorTest, EntriesWithoutResourceWriteNothing) {
  const JournalReceipt receipt = CommitAndProject({
      Op("measurements", "add", kDay, R"({"readings":[],"notes":null})"),
      Op("well_being", "add", kDay,
         R"({"symptoms":[],"mood":"good","severity":null,"sleep_quality":null,"notes":null})"),
      Op("food", "add", kDay,
         R"({"meal_type":"lunch","items":[{"name":"soup","amount":null}],"water_ml":null,)"
         R"("notes":null})"),
      Op("activity", "add", kDay,
         R"({"type":"walk","duration_min":30,"intensity":null,"steps":null,"notes":null})"),
      Op("events", "add", kDay,
         R"({"event_type":"other","description":"dentist","provider":null,"notes":null})"),
  });
  // Withdrawing an entry that never became a resource writes nothing either.
  CommitAndProject({Op("food", "cancel", kDay, "null", Ref("lunch"))});
  // Nor does a transaction that is still a draft.
  JournalReceipt draft;
  draft.TransactionID = Draft({Op("medications", "add", kDay, R"({"name":"Aspirin"})")});
  EXPECT_TRUE(projector_->ProjectReceipt(ctx_, draft));

  EXPECT_EQ(receipt.EntryIDs.size(), 5u);
  EXPECT_EQ(FhirSnapshot(), std::vector<std::string>{});
}

TEST_F(ProjectorTest, CorrectionAndMoveAreNewVersionsOfTheSameObservation) {
  const JournalReceipt added = CommitAndProject(
      {Op("measurements", "add", kDay,
          R"({"readings":[{"metric":"blood_pressure_systolic","value":120,"unit":"mmHg"},)"
          R"({"metric":"blood_pressure_diastolic","value":80,"unit":"mmHg"}],"notes":null})")});
  const std::string id = added.EntryIDs.at(0);
  const ResourceVersion first = Current("Observation", id);

  const JournalReceipt corrected = CommitAndProject(
      {Op("measurements", "correct", kDay,
          R"({"readings":[{"metric":"blood_pressure_systolic","value":135,"unit":"мм рт. ст."},)"
          R"({"metric":"blood_pressure_diastolic","value":85,"unit":"мм рт. ст."}]})")});
  const ResourceVersion second = Current("Observation", id);
  EXPECT_EQ(second.VersionNumber, 2);
  EXPECT_EQ(second.Supersedes, first.VersionID);
  EXPECT_NE(second.Resource.text.find(R"("unit":"мм рт. ст.","value":135)"), std::string::npos)
      << second.Resource.text;
  EXPECT_NE(second.Resource.text.find(R"("id":")" + id + R"(")"), std::string::npos);

  journal::intake::ExtractedOperation move = Op("measurements", "move", kDay, "null");
  move.DestinationDate = "2025-03-04";
  const JournalReceipt moved = CommitAndProject({move});
  const ResourceVersion third = Current("Observation", id);
  EXPECT_EQ(third.VersionNumber, 3);
  EXPECT_NE(third.Resource.text.find(R"("effectiveDateTime":"2025-03-04")"), std::string::npos)
      << third.Resource.text;

  EXPECT_EQ(FhirRows("SELECT activity FROM fhir_provenance ORDER BY recorded_at"),
            (std::vector<std::string>{"add", "correct", "move"}));
  const std::string target = "|Observation|" + id;
  EXPECT_EQ(Mappings(), (std::vector<std::string>{
                            "corvane-journal-entry|" + id + target,
                            "corvane-journal-entry|" + corrected.EntryIDs.at(0) + target,
                            "corvane-journal-entry|" + moved.EntryIDs.at(0) + target,
                        }));
}

TEST_F(ProjectorTest, CancelWithdrawsTheProjectedMedication) {
  const JournalReceipt added =
      CommitAndProject({Op("medications", "add", kDay,
                           R"({"name":"Ibuprofen","dose":"200 mg","taken":true,"notes":null})")});
  const std::string id = added.EntryIDs.at(0);
  const ResourceVersion active = Current("MedicationStatement", id);

  const JournalReceipt cancelled = CommitAndProject({Op("medications", "cancel", kDay, "null")});
  const std::string operation = OperationIDs(cancelled).at(0);
  const ResourceVersion withdrawn = Current("MedicationStatement", id);
  EXPECT_EQ(withdrawn.VersionNumber, 2);
  EXPECT_EQ(withdrawn.status, "entered-in-error");
  std::string want = active.Resource.text;
  want.replace(want.find(R"("status":"active")"), 17, R"("status":"entered-in-error")");
  EXPECT_EQ(withdrawn.Resource.text, want);
  EXPECT_EQ(withdrawn.RecordedAt, cancelled.CommittedAt);
  EXPECT_EQ(FhirRows("SELECT p.source_id, p.activity, v.projection_id FROM fhir_provenance p "
                     "JOIN fhir_resource_versions v ON v.provenance_id = p.id "
                     "WHERE v.version_number = 2"),
            std::vector<std::string>{operation + "|cancel|journal-operation/" + operation});
  EXPECT_EQ(Mappings().size(), 1u);
}

// A correction or replacement that leaves nothing to show withdraws the
// resource instead of leaving the old values current; the successor entry
// keeps the resource, so correcting it again brings the resource back.
TEST_F(ProjectorTest, CorrectionIntoNothingWithdrawsTheResource) {
  struct Case {
    const char* name;
    const char* category;
    std::string added;
    const char* action;
    std::string emptied;
    std::string restored;
  };
  const Case cases[] = {
      {"no headache at all", "well_being",
       R"({"symptoms":["headache"],"mood":null,"severity":5,"sleep_quality":null,"notes":null})",
       "correct",
       R"({"symptoms":[],"mood":null,"severity":null,"sleep_quality":null,"notes":null})",
       R"({"symptoms":["migraine"],"mood":null,"severity":null,"sleep_quality":null,"notes":null})"},
      {"readings replaced by none", "measurements",
       R"({"readings":[{"metric":"weight","value":71.5,"unit":"kg"}],"notes":null})", "replace",
       R"({"readings":[],"notes":"scale broken"})",
       R"({"readings":[{"metric":"weight","value":72,"unit":"kg"}],"notes":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = CommitAndProject({Op(c.category, "add", kDay, c.added)}).EntryIDs.at(0);
    const ResourceVersion shown = Current("Observation", id);

    const JournalReceipt emptied = CommitAndProject({Op(c.category, c.action, kDay, c.emptied)});
    const ResourceVersion withdrawn = Current("Observation", id);
    EXPECT_EQ(withdrawn.VersionNumber, 2);
    EXPECT_EQ(withdrawn.status, "entered-in-error");
    std::string want = shown.Resource.text;
    want.replace(want.find(R"("status":"final")"), 16, R"("status":"entered-in-error")");
    EXPECT_EQ(withdrawn.Resource.text, want);
    const std::string operation = OperationIDs(emptied).at(0);
    EXPECT_EQ(FhirRows("SELECT p.activity FROM fhir_provenance p JOIN fhir_resource_versions v "
                       "ON v.provenance_id = p.id WHERE v.projection_id = "
                       "'journal-operation/" +
                       operation + "'"),
              std::vector<std::string>{c.action});

    const std::vector<std::string> before = FhirSnapshot();
    ASSERT_TRUE(projector_->ProjectReceipt(ctx_, emptied));
    EXPECT_EQ(FhirSnapshot(), before) << "projecting the withdrawal again writes nothing";

    CommitAndProject({Op(c.category, "replace", kDay, c.restored)});
    const ResourceVersion restored = Current("Observation", id);
    EXPECT_EQ(restored.VersionNumber, 3);
    EXPECT_EQ(restored.status, "patient-reported");
    EXPECT_NE(restored.Resource.text.find(R"("status":"final")"), std::string::npos);
    // The added, the emptied and the restored entry all name the one resource.
    EXPECT_EQ(FhirRows("SELECT count(*) FROM fhir_source_mappings WHERE logical_id = '" + id + "'"),
              std::vector<std::string>{"3"});
  }
}

TEST_F(ProjectorTest, ProjectingReceiptsAgainChangesNothing) {
  const JournalReceipt first = CommitAndProject({
      Op("lab_results", "add", kDay,
         R"({"test_name":"Hb","value":140,"unit":"g/L","reference_range":null,"flag":null})"),
      Op("medications", "add", kDay, R"({"name":"Aspirin","dose":null,"taken":true})"),
  });
  const JournalReceipt second = CommitAndProject({Op("medications", "cancel", kDay, "null")});
  const std::vector<std::string> before = FhirSnapshot();
  // Two resources, three versions with their provenance, two mappings.
  ASSERT_EQ(before.size(), 2u + 3u + 3u + 2u);

  for (const JournalReceipt& receipt : {first, second, first}) {
    Status again = projector_->ProjectReceipt(ctx_, receipt);
    ASSERT_TRUE(again) << again.error().message();
  }
  EXPECT_EQ(FhirSnapshot(), before);
}

TEST_F(ProjectorTest, BlankLanguageIsStoredAsUndetermined) {
  const JournalReceipt receipt =
      Commit({Op("medications", "add", kDay, R"({"name":"Aspirin","taken":false})")});
  {
    sql::Lease lease = store_->DB()->Acquire();
    auto changed = lease.Execute(
        "UPDATE raw_intakes SET language = ' \t' WHERE id = "
        "(SELECT raw_intake_id FROM journal_transactions WHERE id = ?)",
        receipt.TransactionID);
    ASSERT_TRUE(changed && *changed == 1);
  }
  ASSERT_TRUE(projector_->ProjectReceipt(ctx_, receipt));
  EXPECT_EQ(Current("MedicationStatement", receipt.EntryIDs.at(0)).SourceLanguage, "und");
}

TEST_F(ProjectorTest, UndecodablePayloadStopsTheReceiptAndKeepsEarlierVersions) {
  const JournalReceipt added = CommitAndProject({Op(
      "lab_results", "add", kDay,
      R"({"test_name":"Glucose","value":5.4,"unit":"mmol/l","reference_range":null,"flag":null})")});
  const std::string lab = added.EntryIDs.at(0);
  const ResourceVersion before = Current("Observation", lab);

  // The medication goes first and stays projected; the replacement fails.
  const JournalReceipt broken = Commit({
      Op("medications", "add", kDay, R"({"name":"Aspirin","dose":null,"taken":true})"),
      Op("lab_results", "replace", kDay,
         R"({"test_name":"Glucose","value":"high","unit":"mmol/l","reference_range":null,)"
         R"("flag":null})"),
  });
  Status projected = projector_->ProjectReceipt(ctx_, broken);
  ASSERT_FALSE(projected);
  EXPECT_EQ(projected.error().message(),
            "project journal operation " + OperationIDs(broken).at(1) +
                R"(: json: cannot decode string into field "value" of type double)");

  const ResourceVersion after = Current("Observation", lab);
  EXPECT_EQ(after.VersionID, before.VersionID);
  EXPECT_EQ(after.Resource.text, before.Resource.text);
  EXPECT_EQ(Current("MedicationStatement", broken.EntryIDs.at(0)).VersionNumber, 1);
  EXPECT_EQ(Mappings().size(), 2u);
}

TEST_F(ProjectorTest, MappedTypeMustNotChange) {
  const JournalReceipt receipt =
      Commit({Op("medications", "add", kDay, R"({"name":"Aspirin","taken":true})")});
  const std::string entry = receipt.EntryIDs.at(0);
  ASSERT_TRUE(fhir_->SaveSourceMapping(ctx_, kJournalEntrySourceSystem, entry, "Observation", entry,
                                       mapped_at_));

  Status projected = projector_->ProjectReceipt(ctx_, receipt);
  ASSERT_FALSE(projected);
  EXPECT_EQ(projected.error().message(),
            "project journal operation " + OperationIDs(receipt).at(0) +
                ": mapped resource type changed from Observation to MedicationStatement");
  EXPECT_EQ(VersionCount(), "0");
}

}  // namespace
}  // namespace corvane::fhir
