#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fhir/projector.h"
#include "fhir/projector_fixture.h"

// The resources the projector builds, without any store: the JSON per
// category, withdrawn resources, local codes and UCUM units.
namespace corvane::fhir {
namespace {

TEST(BuildJournalResourceTest, ResourcesPerCategory) {
  const std::string terms = R"("system":"https://corvane.app/fhir/CodeSystem/clinical-terms")";
  const std::string tail =
      R"("effectiveDateTime":"2025-03-01","id":"e1",)"
      R"("resourceType":"Observation","status":"final","subject":{"reference":"Patient/self"})";
  struct Case {
    const char* name;
    const char* category;
    std::string payload;
    std::string want;  // empty: not projected
  };
  const std::vector<Case> cases = {
      {"lab unit without UCUM code, no range or flag", "lab_results",
       R"({"test_name":"Cholesterol","value":190,"unit":"mg/dl","reference_range":null,)"
       R"("flag":null})",
       R"({"category":[{"text":"laboratory"}],"code":{"coding":[{"code":")" +
           localCode("laboratory", "Cholesterol") + R"(","display":"Cholesterol",)" + terms +
           R"(}],"text":"Cholesterol"},)" + tail +
           R"(,"valueQuantity":{"unit":"mg/dl","value":190}})"},
      // FHIR has no empty strings: an empty range, note or unit is left out.
      {"lab empty range and unit left out", "lab_results",
       R"({"test_name":"TSH","value":1.25,"unit":"","reference_range":""})",
       R"({"category":[{"text":"laboratory"}],"code":{"coding":[{"code":")" +
           localCode("laboratory", "TSH") + R"(","display":"TSH",)" + terms +
           R"(}],"text":"TSH"},"effectiveDateTime":"2025-03-01","id":"e1",)"
           R"("resourceType":"Observation","status":"final",)"
           R"("subject":{"reference":"Patient/self"},"valueQuantity":{"value":1.25}})"},
      {"measurements", "measurements",
       R"({"readings":[{"metric":"weight","value":71.5,"unit":"кг"},)"
       R"({"metric":"heart_rate","value":64,"unit":"beats"}],"notes":"after run"})",
       R"({"category":[{"coding":[{"code":"vital-signs","display":"Vital Signs",)"
       R"("system":"http://terminology.hl7.org/CodeSystem/observation-category"}],)"
       R"("text":"Vital Signs"}],)"
       R"("code":{"coding":[{"code":"health-measurements","display":"Health measurements",)" +
           terms + R"(}],"text":"Health measurements"},"component":[)" +
           R"({"code":{"coding":[{"code":")" + localCode("measurement", "weight") +
           R"(","display":"weight",)" + terms +
           R"(},{"code":"29463-7","display":"Body weight","system":"http://loinc.org"}],)"
           R"("text":"weight"},)"
           R"("valueQuantity":{"code":"kg","system":"http://unitsofmeasure.org","unit":"кг",)"
           R"("value":71.5}},{"code":{"coding":[{"code":")" +
           localCode("measurement", "heart_rate") + R"(","display":"heart_rate",)" + terms +
           R"(},{"code":"8867-4","display":"Heart rate","system":"http://loinc.org"}],)"
           R"("text":"heart_rate"},"valueQuantity":{"unit":"beats","value":64}}],)" +
           R"("effectiveDateTime":"2025-03-01","id":"e1","note":[{"text":"after run"}],)"
           R"("resourceType":"Observation","status":"final","subject":{"reference":"Patient/self"}})"},
      {"symptoms with severity; mood not projected", "well_being",
       R"({"symptoms":["headache","nausea"],"mood":"low","severity":6,"sleep_quality":"poor",)"
       R"("notes":""})",
       R"({"code":{"coding":[{"code":"patient-reported-symptoms",)"
       R"("display":"Patient-reported symptoms",)" +
           terms + R"(}],"text":"Patient-reported symptoms"},)" +
           R"("component":[{"code":{"text":"Patient-reported severity"},)"
           R"("valueQuantity":{"code":"{score}","system":"http://unitsofmeasure.org",)"
           R"("unit":"score","value":6}}],"effectiveDateTime":"2025-03-01","id":"e1",)"
           R"("resourceType":"Observation","status":"final",)"
           R"("subject":{"reference":"Patient/self"},"valueString":"headache; nausea"})"},
      {"symptom without severity", "well_being",
       R"({"symptoms":["cough"],"severity":null,"notes":null})",
       R"({"code":{"coding":[{"code":"patient-reported-symptoms",)"
       R"("display":"Patient-reported symptoms",)" +
           terms + R"(}],"text":"Patient-reported symptoms"},)" + tail +
           R"(,"valueString":"cough"})"},
      {"medication taken", "medications",
       R"({"name":"Ibuprofen","dose":"200 mg","taken":true,"notes":"with food"})",
       R"({"dateAsserted":"2025-03-01","dosage":[{"text":"200 mg"}],)"
       R"("effectiveDateTime":"2025-03-01","id":"e1",)"
       R"("informationSource":{"reference":"Patient/self"},)"
       R"("medicationCodeableConcept":{"text":"Ibuprofen"},"note":[{"text":"with food"}],)"
       R"("resourceType":"MedicationStatement","status":"active",)"
       R"("subject":{"reference":"Patient/self"}})"},
      {"medication without taken", "medications", R"({"name":"Aspirin","dose":null})",
       R"({"dateAsserted":"2025-03-01","effectiveDateTime":"2025-03-01","id":"e1",)"
       R"("informationSource":{"reference":"Patient/self"},)"
       R"("medicationCodeableConcept":{"text":"Aspirin"},)"
       R"("resourceType":"MedicationStatement","status":"not-taken",)"
       R"("subject":{"reference":"Patient/self"}})"},
      // An empty medicationCodeableConcept is not valid FHIR; the name is
      // never invented, the concept says it was not given.
      {"medication without a name", "medications", R"({"name":" ","dose":null,"taken":true})",
       R"({"dateAsserted":"2025-03-01","effectiveDateTime":"2025-03-01","id":"e1",)"
       R"("informationSource":{"reference":"Patient/self"},)"
       R"x("medicationCodeableConcept":{"text":"medication (name not given)"},)x"
       R"("resourceType":"MedicationStatement","status":"active",)"
       R"("subject":{"reference":"Patient/self"}})"},
      {"no readings", "measurements", R"({"readings":[],"notes":"forgot the scale"})", ""},
      {"no symptoms", "well_being", R"({"symptoms":[],"mood":"good","severity":2})", ""},
      {"food", "food", R"({"meal_type":"lunch","items":[]})", ""},
      {"activity", "activity", R"({"type":"walk"})", ""},
      {"events", "events", R"({"event_type":"other"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectionRecord record;
    record.Category = c.category;
    record.Action = "add";
    record.OccurredOn = "2025-02-27";
    record.EffectiveDate = "2025-03-01";
    record.Payload.text = c.payload;
    auto built = buildJournalResource(record, "e1");
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->eligible, !c.want.empty());
    EXPECT_EQ(built->json, c.want);
    if (!c.want.empty()) {
      EXPECT_EQ(built->ResourceType,
                c.category == std::string("medications") ? "MedicationStatement" : "Observation");
    }
  }
}

TEST(BuildJournalResourceTest, PayloadThatDoesNotDecodeFailsWithDecoderMessage) {
  struct Case {
    const char* category;
    const char* payload;
    const char* want;
  };
  const Case cases[] = {
      {"lab_results", R"({"test_name":"Glucose","value":"5.4","unit":"mmol/l"})",
       R"(json: cannot decode string into field "value" of type double)"},
      {"measurements", R"({"readings":[{"metric":"weight","value":70,"unit":5}]})",
       R"(json: cannot decode number 5 into field "readings[0].unit" of type string)"},
      {"well_being", R"({"symptoms":"headache"})",
       R"(json: cannot decode string into field "symptoms" of type list)"},
      {"medications", R"({"name":"Aspirin","taken":"yes"})",
       R"(json: cannot decode string into field "taken" of type bool)"},
      {"medications", R"(["Aspirin"])", "json: cannot decode array into object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    ProjectionRecord record;
    record.Category = c.category;
    record.EffectiveDate = kDay;
    record.Payload.text = c.payload;
    auto built = buildJournalResource(record, "e1");
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.want);
  }
}

TEST(WithdrawnResourceTest, EachTypeIsMarkedWhereR4MarksIt) {
  struct Case {
    const char* stored;
    const char* want;
  };
  const Case cases[] = {
      {R"({"resourceType":"Observation","id":"o","status":"final"})",
       R"({"id":"o","resourceType":"Observation","status":"entered-in-error"})"},
      {R"({"status":"not-taken","resourceType":"MedicationStatement","id":"m"})",
       R"({"id":"m","resourceType":"MedicationStatement","status":"entered-in-error"})"},
      // A Condition has no status member: its verification status carries it,
      // and an erroneous Condition has no clinical status.
      {R"({"resourceType":"Condition","id":"c","clinicalStatus":{"text":"active"},)"
       R"("verificationStatus":{"text":"unconfirmed"},"code":{"text":"headache"}})",
       R"({"code":{"text":"headache"},"id":"c","resourceType":"Condition",)"
       R"("verificationStatus":{"coding":[{"code":"entered-in-error",)"
       R"("system":"http://terminology.hl7.org/CodeSystem/condition-ver-status"}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto withdrawn = WithdrawnResource(json::RawJson{c.stored});
    ASSERT_TRUE(withdrawn) << withdrawn.error().message();
    EXPECT_EQ(*withdrawn, c.want);
  }
  EXPECT_FALSE(WithdrawnResource(json::RawJson{"[1]"}));
}

TEST(LocalCodeTest, PrefixAndTruncatedDigestOfTheNormalisedValue) {
  EXPECT_EQ(localCode("laboratory", " ABC"), "laboratory-ba7816bf8f01cfea");
  EXPECT_EQ(localCode("measurement", "abc\n"), "measurement-ba7816bf8f01cfea");
  // Cyrillic capitals fold too, so "Глюкоза" and "глюкоза" share a code.
  EXPECT_EQ(localCode("laboratory", "ГЛЮКОЗА"), localCode("laboratory", "глюкоза"));
}

TEST(UcumCodeTest, KnownSpellingsAfterTrimmingAndLowerCasing) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"C", "Cel"},
      {" °C ", "Cel"},
      {"kg", "kg"},
      {"КГ", "kg"},
      {"BPM", "{beats}/min"},
      {"уд/мин", "{beats}/min"},
      {"Ударов/мин", "{beats}/min"},
      {"mmHg", "mm[Hg]"},
      {"mm Hg", "mm[Hg]"},
      {"мм рт ст", "mm[Hg]"},
      {"ММ РТ. СТ.", "mm[Hg]"},
      {" mmol/l ", "mmol/L"},
      {"ммоль/л", "mmol/L"},
      {"h", "h"},
      {"Hour", "h"},
      {"hours", "h"},
      {"час", "h"},
      {"ЧАСОВ", "h"},
      {"mg/dl", std::nullopt},
      {"mmhg.", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [unit, want] : cases) {
    EXPECT_EQ(ucumCode(unit), want) << unit;
  }
}

}  // namespace
}  // namespace corvane::fhir
