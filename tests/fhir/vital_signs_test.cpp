#include "fhir/vital_signs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "fhir/projector.h"
#include "fhir/projector_fixture.h"

// The standard codings of measurement Observations: LOINC per reading, UCUM
// units, the vital-signs category and the blood-pressure panel.
namespace corvane::fhir {
namespace {

json::Json BuildMeasurements(const std::string& readings) {
  ProjectionRecord record;
  record.Category = "measurements";
  record.Action = "add";
  record.EffectiveDate = kDay;
  record.Payload.text = R"({"readings":)" + readings + R"(,"notes":null})";
  auto built = buildJournalResource(record, "e1");
  EXPECT_TRUE(built) << built.error().message();
  if (!built) return json::Json();
  auto parsed = json::ParseDocument(built->json);
  EXPECT_TRUE(parsed);
  return parsed ? json::Json(*parsed) : json::Json();
}

// The codes of a concept's codings in one system, in order.
std::vector<std::string> Codes(const json::Json& concept_value, std::string_view system) {
  std::vector<std::string> codes;
  for (const json::Json& coding : concept_value.value("coding", json::Json::array())) {
    if (coding.value("system", "") == system) codes.push_back(coding.value("code", ""));
  }
  return codes;
}

TEST(VitalSignsTest, EachReadingGetsItsLOINCCodeAndUCUMUnit) {
  struct Case {
    const char* metric;
    const char* unit;
    std::optional<std::string> ucum;   // nothing: the unit text stays alone
    std::optional<std::string> loinc;  // nothing: only the local code
  };
  const std::vector<Case> cases = {
      {"weight", "kg", "kg", "29463-7"},
      {"weight", " KG ", "kg", "29463-7"},
      {"weight", "lbs", "[lb_av]", "29463-7"},
      {"weight", "lb", "[lb_av]", "29463-7"},
      {"weight", "stone", std::nullopt, "29463-7"},
      {"blood_pressure_systolic", "mmHg", "mm[Hg]", "8480-6"},
      {"blood_pressure_diastolic", "mm Hg", "mm[Hg]", "8462-4"},
      {"heart_rate", "bpm", "/min", "8867-4"},
      {"heart_rate", "уд/мин", "/min", "8867-4"},
      {"heart_rate", "beats", std::nullopt, "8867-4"},
      {"temperature", "°C", "Cel", "8310-5"},
      {"temperature", "C", "Cel", "8310-5"},
      {"temperature", "°F", "[degF]", "8310-5"},
      {"temperature", "F", "[degF]", "8310-5"},
      {"blood_sugar", "mg/dl", "mg/dL", "2339-0"},
      {"blood_sugar", "mmol/l", "mmol/L", "15074-8"},
      {"blood_sugar", "ммоль/л", "mmol/L", "15074-8"},
      // Mass or moles cannot be told from an unknown unit: no LOINC code.
      {"blood_sugar", "mg%", std::nullopt, std::nullopt},
      {"sleep_hours", "h", "h", "93832-4"},
      {"sleep_hours", "hours", "h", "93832-4"},
      {"sleep_hours", "hrs", "h", "93832-4"},
      {"sleep_hours", "", std::nullopt, "93832-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.metric) + " in " + c.unit);
    json::Json reading = {{"metric", c.metric}, {"value", 7.5}, {"unit", c.unit}};
    json::Json resource = BuildMeasurements(json::Encode(json::Json::array({reading})));
    ASSERT_EQ(resource["component"].size(), 1u);
    const json::Json& component = resource["component"][0];
    const json::Json& quantity = component["valueQuantity"];
    if (c.ucum) {
      EXPECT_EQ(quantity.value("system", ""), kUCUMSystem);
      EXPECT_EQ(quantity.value("code", ""), *c.ucum);
    } else {
      EXPECT_FALSE(quantity.contains("system"));
      EXPECT_FALSE(quantity.contains("code"));
    }
    // The patient's unit text is kept as written.
    if (*c.unit != '\0') {
      EXPECT_EQ(quantity.value("unit", ""), c.unit);
    }
    // The local code stays first, whatever else is added.
    EXPECT_EQ(Codes(component["code"], kClinicalTermsSystem),
              std::vector<std::string>{localCode("measurement", c.metric)});
    EXPECT_EQ(Codes(component["code"], kLOINCSystem),
              c.loinc ? std::vector<std::string>{*c.loinc} : std::vector<std::string>{});
    const std::vector<std::string> category =
        resource.contains("category") ? Codes(resource["category"][0], kObservationCategorySystem)
                                      : std::vector<std::string>{};
    EXPECT_EQ(category,
              c.loinc ? std::vector<std::string>{"vital-signs"} : std::vector<std::string>{});
  }
}

TEST(VitalSignsTest, OneSystolicAndOneDiastolicFormThePanel) {
  const std::string systolic = R"({"metric":"blood_pressure_systolic","value":120,"unit":"mmHg"})";
  const std::string diastolic = R"({"metric":"blood_pressure_diastolic","value":80,"unit":"mmHg"})";
  const std::string weight = R"({"metric":"weight","value":70,"unit":"kg"})";
  struct Case {
    std::string readings;
    bool panel;
  };
  const std::vector<Case> cases = {
      {"[" + systolic + "," + diastolic + "]", true},
      {"[" + diastolic + "," + systolic + "]", true},
      {"[" + systolic + "]", false},
      {"[" + systolic + "," + systolic + "]", false},
      {"[" + systolic + "," + diastolic + "," + weight + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readings);
    json::Json resource = BuildMeasurements(c.readings);
    EXPECT_EQ(Codes(resource["code"], kClinicalTermsSystem),
              std::vector<std::string>{"health-measurements"});
    EXPECT_EQ(Codes(resource["code"], kLOINCSystem),
              c.panel ? std::vector<std::string>{"85354-9"} : std::vector<std::string>{});
    EXPECT_EQ(resource["code"].value("text", ""), "Health measurements");
  }
}

// What the projector wrote before these codings existed: heart rate in
// "{beats}/min", no LOINC, no category. Recoding it must give exactly what
// the projector writes today, and recoding that again must change nothing.
TEST(VitalSignsTest, RecodingAnOldResourceGivesTodaysResourceAndIsStable) {
  const std::string terms = "https://corvane.app/fhir/CodeSystem/clinical-terms";
  json::Json old_shape = {
      {"resourceType", "Observation"},
      {"id", "e1"},
      {"status", "final"},
      {"effectiveDateTime", kDay},
      {"subject", {{"reference", "Patient/self"}}},
      {"code",
       {{"coding",
         {{{"system", terms},
           {"code", "health-measurements"},
           {"display", "Health measurements"}}}},
        {"text", "Health measurements"}}},
      {"component",
       {{{"code",
          {{"coding",
            {{{"system", terms},
              {"code", localCode("measurement", "heart_rate")},
              {"display", "heart_rate"}}}},
           {"text", "heart_rate"}}},
         {"valueQuantity",
          {{"value", 64}, {"unit", "bpm"}, {"system", kUCUMSystem}, {"code", "{beats}/min"}}}}}}};
  ASSERT_TRUE(IsMeasurementObservation(old_shape));
  json::Json recoded = old_shape;
  AddStandardCodings(recoded);
  EXPECT_EQ(
      json::Encode(recoded),
      json::Encode(BuildMeasurements(R"([{"metric":"heart_rate","value":64,"unit":"bpm"}])")));
  json::Json again = recoded;
  AddStandardCodings(again);
  EXPECT_EQ(again, recoded);

  // Other Observations are no measurements and are never recoded.
  json::Json lab = old_shape;
  lab["code"]["coding"][0]["code"] = localCode("laboratory", "Glucose");
  EXPECT_FALSE(IsMeasurementObservation(lab));
  EXPECT_FALSE(IsMeasurementObservation(json::Json{{"resourceType", "MedicationStatement"}}));
}

}  // namespace
}  // namespace corvane::fhir
