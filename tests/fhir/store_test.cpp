#include "fhir/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/store_fixture.h"

namespace corvane::fhir {
namespace {

using ::testing::HasSubstr;

TEST_F(StoreTest, VersionsChainAndCurrentFollowsTheLatest) {
  EXPECT_EQ(testing::PermissionBits(dir_.Sub("data/fhir")), 0700u);

  // Spacing kept: the resource is stored exactly as given.
  PutInput first_input = Input(R"({"resourceType": "Observation", "id": "x", "status": "final"})");
  first_input.Provenance.ActorIdentifier = "";
  first_input.Provenance.SourceID = "";
  const ResourceVersion first = MustPut(first_input);
  EXPECT_THAT(first.VersionID,
              ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                      "[0-9a-f]{12}"));
  EXPECT_EQ(first.VersionNumber, 1);
  EXPECT_EQ(first.Supersedes, "");
  EXPECT_EQ(first.ResourceType, "Observation");
  EXPECT_EQ(first.FHIRVersion, "4.0.1");
  EXPECT_EQ(first.RecordedAt, kRecorded);
  EXPECT_EQ(first.RecordedAt.zone().name(), "UTC");
  EXPECT_NE(first.ProvenanceID, first.VersionID);

  PutInput second_input = Input(Observation("x", "amended"));
  second_input.status = std::string(kAssertionConfirmed);
  const ResourceVersion second = MustPut(second_input);
  EXPECT_EQ(second.VersionNumber, 2);
  EXPECT_EQ(second.Supersedes, first.VersionID);

  auto current = store_->Current(ctx_, "Observation", "x");
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(current->ToJson(), second.ToJson());

  EXPECT_EQ(One("SELECT resource_key, logical_id, resource_type, current_version, "
                "current_version_id = '" +
                second.VersionID + "', updated_at FROM fhir_resources"),
            std::string("Observation/x|x|Observation|2|1|") + kRecordedStored);
  EXPECT_EQ(
      Rows("SELECT version_number, resource_key, fhir_version, resource_json, source_text, "
           "source_language, assertion_status, recorded_at, supersedes_version_id, "
           "projection_id FROM fhir_resource_versions ORDER BY version_number"),
      (std::vector<std::string>{
          std::string("1|Observation/x|4.0.1|") + first_input.Resource.text +
              "|glucose 5.4 this morning|en|patient-reported|" + kRecordedStored + "|NULL|NULL",
          std::string("2|Observation/x|4.0.1|") + Observation("x", "amended") +
              "|glucose 5.4 this morning|en|confirmed|" + kRecordedStored + "|" + first.VersionID +
              "|NULL"}));
  // Empty actor identifier and source id are stored as null.
  EXPECT_EQ(Rows("SELECT p.recorded_at, actor_type, actor_identifier, source_type, source_id, "
                 "activity, detail_json FROM fhir_provenance p JOIN fhir_resource_versions v "
                 "ON v.provenance_id = p.id ORDER BY v.version_number"),
            (std::vector<std::string>{
                std::string(kRecordedStored) +
                    "|patient|NULL|journal-operation|NULL|create|{\"entry\":\"e-1\"}",
                std::string(kRecordedStored) +
                    "|patient|NULL|journal-operation|op-1|create|{\"entry\":\"e-1\"}"}));
}

TEST_F(StoreTest, ProjectionIDMakesPutIdempotent) {
  const ResourceVersion first = MustPut(Input(Observation("x"), "op-1"));
  // Whatever the second call carries, the first version answers it.
  const ResourceVersion again = MustPut(Input(Observation("x", "amended"), "op-1"));
  EXPECT_EQ(again.ToJson(), first.ToJson());
  EXPECT_EQ(Counts(), "1|1|1");
  EXPECT_EQ(One("SELECT projection_id FROM fhir_resource_versions"), "op-1");

  // Versions without a key never collide with each other.
  MustPut(Input(Observation("x")));
  const ResourceVersion third = MustPut(Input(Observation("x")));
  EXPECT_EQ(third.VersionNumber, 3);
  EXPECT_EQ(Counts(), "3|1|3");
}

TEST(ValidateResourceTest, AcceptsOnlyKnownTypesAndPlainIds) {
  struct Case {
    std::string raw;
    std::string error;  // empty: accepted
    std::string type = "";
    std::string id = "";
  };
  const std::vector<Case> cases = {
      {Observation("a-1.b"), "", "Observation", "a-1.b"},
      {R"({"resourceType":"MedicationStatement","id":"\tm"})", "", "MedicationStatement", "\tm"},
      {R"({"RESOURCETYPE":"Patient","ID":"self"})", "", "Patient", "self"},
      {"", "FHIR resource must be valid JSON"},
      {"{\"resourceType\":", "FHIR resource must be valid JSON"},
      {Observation("a") + " {}", "FHIR resource must be valid JSON"},
      {R"({"resourceType":"Encounter","id":"e"})",
       R"(FHIR resource type "Encounter" is not enabled)"},
      {R"({"id":"e"})", R"(FHIR resource type "" is not enabled)"},
      {R"({"resourceType":"Patient"})", "FHIR logical id is required"},
      {Observation("   "), "FHIR logical id is required"},
      {Observation("a/b"), "FHIR logical id is invalid"},
      {Observation("a?b"), "FHIR logical id is invalid"},
      {Observation("a#b"), "FHIR logical id is invalid"},
      {Observation("a b"), "FHIR logical id is invalid"},
      {Observation(" a"), "FHIR logical id is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    auto identity = ValidateResource(c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(identity) << identity.error().message();
      EXPECT_EQ(identity->ResourceType, c.type);
      EXPECT_EQ(identity->LogicalID, c.id);
    } else {
      ASSERT_FALSE(identity);
      EXPECT_EQ(identity.error().message(), c.error);
    }
  }

  // Decoding failures come back as the decoder reports them.
  for (const std::string raw : {"[1]", R"({"resourceType":7,"id":"a"})"}) {
    auto identity = ValidateResource(raw);
    ASSERT_FALSE(identity) << raw;
    EXPECT_THAT(identity.error().message(), HasSubstr("json:")) << raw;
  }
}

TEST_F(StoreTest, PutChecksInputInOrderAndWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(PutInput&)> change;
    std::string error;
  };
  // Each case also breaks a later check, so only the first failing one may
  // answer.
  const std::vector<Case> cases = {
      {"not JSON",
       [](PutInput& in) {
         in.Resource.text = "<Observation/>";
         in.status = "final";
       },
       "FHIR resource must be valid JSON"},
      {"Encounter",
       [](PutInput& in) {
         in.Resource.text = R"({"resourceType":"Encounter","id":"e"})";
         in.status = "";
       },
       R"(FHIR resource type "Encounter" is not enabled)"},
      {"empty status",
       [](PutInput& in) {
         in.status = "";
         in.RecordedAt = Time::Zero();
       },
       "valid assertion status is required"},
      {"status in capitals", [](PutInput& in) { in.status = "Confirmed"; },
       "valid assertion status is required"},
      {"zero time",
       [](PutInput& in) {
         in.RecordedAt = Time::Zero();
         in.SourceText = "";
       },
       "recorded time is required"},
      {"no source text",
       [](PutInput& in) {
         in.SourceText = "";
         in.Provenance.ActorType = "";
       },
       "source text and language are required"},
      {"no source language", [](PutInput& in) { in.SourceLanguage = ""; },
       "source text and language are required"},
      // Blank but not empty passes: texts are not trimmed.
      {"blank source text, no actor",
       [](PutInput& in) {
         in.SourceText = " ";
         in.Provenance.ActorType = "";
         in.Provenance.Detail.text = "{";
       },
       "provenance actor, source, and activity are required"},
      {"no provenance source", [](PutInput& in) { in.Provenance.SourceType = ""; },
       "provenance actor, source, and activity are required"},
      {"no activity", [](PutInput& in) { in.Provenance.Activity = ""; },
       "provenance actor, source, and activity are required"},
      {"detail not JSON", [](PutInput& in) { in.Provenance.Detail.text = "{"; },
       "provenance detail must be valid JSON"},
      {"detail blank", [](PutInput& in) { in.Provenance.Detail.text = " "; },
       "provenance detail must be valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutInput input = Input(Observation("x"), "op-" + c.name);
    c.change(input);
    auto version = store_->Put(ctx_, input);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message(), c.error);
  }
  EXPECT_EQ(Counts(), "0|0|0");
}

TEST_F(StoreTest, EmptyProvenanceDetailIsStoredAsEmptyObject) {
  PutInput input = Input(Observation("x"));
  input.Provenance.Detail.text = "";
  MustPut(input);
  EXPECT_EQ(One("SELECT detail_json FROM fhir_provenance"), "{}");
}

TEST_F(StoreTest, CurrentOfUnknownResourceIsNoRows) {
  MustPut(Input(Observation("x")));
  auto current = store_->Current(ctx_, "Condition", "x");
  ASSERT_FALSE(current);
  EXPECT_TRUE(current.error().Is(ErrorKind::kNoRows)) << current.error().message();
}

TEST_F(StoreTest, SourceMappingIsWrittenOnceAndNeverChanges) {
  auto missing = store_->SourceMapping(ctx_, "journal", "e-1");
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(store_->SaveSourceMapping(ctx_, "journal", "e-1", "Observation", "x", kRecorded));
  const Time later = kRecorded.Add(std::chrono::hours(1));
  ASSERT_TRUE(store_->SaveSourceMapping(ctx_, "journal", "e-1", "Observation", "x", later));

  for (const auto& [type, id] :
       std::vector<std::pair<std::string, std::string>>{{"Observation", "y"}, {"Condition", "x"}}) {
    Status conflict = store_->SaveSourceMapping(ctx_, "journal", "e-1", type, id, later);
    ASSERT_FALSE(conflict) << type << "/" << id;
    EXPECT_EQ(conflict.error().message(), "FHIR source mapping conflict for journal/e-1");
  }
  EXPECT_EQ(Rows("SELECT * FROM fhir_source_mappings"),
            std::vector<std::string>{std::string("journal|e-1|Observation|x|") + kRecordedStored});

  auto found = store_->SourceMapping(ctx_, "journal", "e-1");
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->ResourceType, "Observation");
  EXPECT_EQ((*found)->LogicalID, "x");
  // Both parts of the key count.
  auto other_system = store_->SourceMapping(ctx_, "legacy", "e-1");
  ASSERT_TRUE(other_system) << other_system.error().message();
  EXPECT_FALSE(other_system->has_value());
}

// The version and its source's mapping are one write: both or neither.
TEST_F(StoreTest, PutMapsItsSourceInTheSameTransaction) {
  PutInput mapped = Input(Observation("x"), "op-1");
  mapped.source = SourceRecord{"journal", "e-1", kRecorded};
  MustPut(mapped);
  EXPECT_EQ(Rows("SELECT * FROM fhir_source_mappings"),
            std::vector<std::string>{std::string("journal|e-1|Observation|x|") + kRecordedStored});

  // A repeated projection of a version written before its mapping (as an
  // older version left it) makes the mapping good.
  PutInput unmapped = Input(Observation("y"), "op-2");
  const ResourceVersion second = MustPut(unmapped);
  unmapped.source = SourceRecord{"journal", "e-2", kRecorded};
  EXPECT_EQ(MustPut(unmapped).ToJson(), second.ToJson());
  EXPECT_EQ(One("SELECT logical_id FROM fhir_source_mappings WHERE source_id = 'e-2'"), "y");

  // A mapping that conflicts leaves no version behind.
  PutInput conflicting = Input(Observation("z"), "op-3");
  conflicting.source = SourceRecord{"journal", "e-1", kRecorded};
  auto refused = store_->Put(ctx_, conflicting);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "FHIR source mapping conflict for journal/e-1");
  EXPECT_EQ(One("SELECT count(*) FROM fhir_resource_versions WHERE logical_id = 'z'"), "0");
}

TEST_F(StoreTest, VersionsAndProvenanceAreAppendOnly) {
  MustPut(Input(Observation("x")));
  struct Case {
    std::string sql;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"UPDATE fhir_resource_versions SET source_text = 'changed'",
       "FHIR versions are append-only"},
      {"DELETE FROM fhir_resource_versions", "FHIR versions are append-only"},
      {"UPDATE fhir_provenance SET activity = 'changed'", "FHIR provenance is append-only"},
      {"DELETE FROM fhir_provenance", "FHIR provenance is append-only"},
  };
  for (const Case& c : cases) {
    Status changed = store_->DB()->Exec(c.sql);
    ASSERT_FALSE(changed) << c.sql;
    EXPECT_EQ(changed.error().message(), c.error) << c.sql;
  }
  EXPECT_EQ(One("SELECT v.source_text, p.activity FROM fhir_resource_versions v "
                "JOIN fhir_provenance p ON p.id = v.provenance_id"),
            "glucose 5.4 this morning|create");
}

TEST(RecordJsonTest, KeysInOrderWithOmissions) {
  ResourceVersion version;
  version.VersionID = "v2";
  version.LogicalID = "x";
  version.VersionNumber = 2;
  version.ResourceType = "Observation";
  version.FHIRVersion = "4.0.1";
  version.Resource = json::RawJson{R"({"resourceType":"Observation", "id":"x"})"};
  version.SourceText = "text";
  version.SourceLanguage = "en";
  version.status = "confirmed";
  version.RecordedAt = kRecorded.UTC();
  version.ProvenanceID = "p2";
  const std::string without_supersedes =
      R"({"version_id":"v2","logical_id":"x","version_number":2,"resource_type":"Observation",)"
      R"("fhir_version":"4.0.1","resource":{"resourceType":"Observation","id":"x"},)"
      R"("source_text":"text","source_language":"en","assertion_status":"confirmed",)"
      R"("recorded_at":"2026-03-01T07:15:30.5Z","provenance_id":"p2")";
  EXPECT_EQ(json::Encode(version.ToJson()), without_supersedes + "}");
  version.Supersedes = "v1";
  EXPECT_EQ(json::Encode(version.ToJson()), without_supersedes + R"(,"supersedes":"v1"})");

  struct Case {
    json::OrderedJson value;
    std::string expected;
  };
  const Coding bare{"http://loinc.org", "", "2345-7", "", false};
  const Coding full{"http://loinc.org", "2.74", "2345-7", "Glucose", true};
  const std::vector<Case> cases = {
      {bare.ToJson(), R"({"system":"http://loinc.org","code":"2345-7"})"},
      {full.ToJson(),
       R"({"system":"http://loinc.org","version":"2.74","code":"2345-7","display":"Glucose",)"
       R"("userSelected":true})"},
      {Coding().ToJson(), R"({"system":"","code":""})"},
      {CodeableConcept().ToJson(), "{}"},
      {CodeableConcept{{}, "Glucose"}.ToJson(), R"({"text":"Glucose"})"},
      {CodeableConcept{{bare, full}, ""}.ToJson(),
       R"({"coding":[{"system":"http://loinc.org","code":"2345-7"},{"system":"http://loinc.org",)"
       R"("version":"2.74","code":"2345-7","display":"Glucose","userSelected":true}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::Encode(c.value), c.expected);
}

}  // namespace
}  // namespace corvane::fhir
