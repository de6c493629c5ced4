#include "fhir/vital_signs.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fhir/projector.h"

namespace corvane::fhir {
namespace {

constexpr std::string_view kMeasurementsCode = "health-measurements";
constexpr std::string_view kSystolic = "blood_pressure_systolic";
constexpr std::string_view kDiastolic = "blood_pressure_diastolic";

struct VitalSign {
  std::string_view metric;
  std::string_view ucum;  // empty: any unit
  std::string_view code;
  std::string_view display;
};

// The journal's seven metrics; blood sugar is coded by its unit.
constexpr VitalSign kVitalSigns[] = {
    {"weight", "", "29463-7", "Body weight"},
    {kSystolic, "", "8480-6", "Systolic blood pressure"},
    {kDiastolic, "", "8462-4", "Diastolic blood pressure"},
    {"heart_rate", "", "8867-4", "Heart rate"},
    {"temperature", "", "8310-5", "Body temperature"},
    {"blood_sugar", "mg/dL", "2339-0", "Glucose [Mass/volume] in Blood"},
    {"blood_sugar", "mmol/L", "15074-8", "Glucose [Moles/volume] in Blood"},
    {"sleep_hours", "", "93832-4", "Sleep duration"},
};

constexpr std::string_view kPanelCode = "85354-9";
constexpr std::string_view kPanelDisplay = "Blood pressure panel with all children optional";

Coding LOINC(std::string_view code, std::string_view display) {
  Coding coding;
  coding.System = std::string(kLOINCSystem);
  coding.Code = std::string(code);
  coding.Display = std::string(display);
  return coding;
}

json::Json CodingJson(const Coding& coding) { return json::Json(coding.ToJson()); }

bool HasSystem(const json::Json& coding, std::string_view system) {
  return coding.is_object() && coding.value("system", "") == system;
}

// The concept's codings other than LOINC, then `added` when given: what the
// concept said before, with today's standard coding.
void SetStandardCoding(json::Json& concept_value, const std::optional<Coding>& added) {
  json::Json codings = json::Json::array();
  if (const auto found = concept_value.find("coding");
      found != concept_value.end() && found->is_array()) {
    for (const json::Json& coding : *found) {
      if (!HasSystem(coding, kLOINCSystem)) codings.push_back(coding);
    }
  }
  if (added) codings.push_back(CodingJson(*added));
  // FHIR has no empty arrays.
  if (codings.empty()) {
    concept_value.erase("coding");
  } else {
    concept_value["coding"] = std::move(codings);
  }
}

// The metric a component's local code names, or nothing.
std::optional<std::string_view> ComponentMetric(const json::Json& component) {
  static const std::vector<std::pair<std::string, std::string_view>> kLocalCodes = [] {
    std::vector<std::pair<std::string, std::string_view>> codes;
    for (const VitalSign& sign : kVitalSigns) {
      codes.emplace_back(localCode("measurement", sign.metric), sign.metric);
    }
    return codes;
  }();
  const auto code = component.find("code");
  if (code == component.end() || !code->is_object()) return std::nullopt;
  const auto codings = code->find("coding");
  if (codings == code->end() || !codings->is_array()) return std::nullopt;
  for (const json::Json& coding : *codings) {
    if (!HasSystem(coding, kClinicalTermsSystem)) continue;
    const std::string value = coding.value("code", "");
    for (const auto& [local, metric] : kLocalCodes) {
      if (local == value) return metric;
    }
  }
  return std::nullopt;
}

// The quantity's UCUM system and code follow its unit text; returns the code.
std::string SetUnitCode(json::Json& quantity) {
  quantity.erase("system");
  quantity.erase("code");
  const auto unit = quantity.find("unit");
  if (unit == quantity.end() || !unit->is_string()) return "";
  std::optional<std::string> code = ReadingUcumCode(unit->get<std::string>());
  if (!code) return "";
  quantity["system"] = std::string(kUCUMSystem);
  quantity["code"] = *code;
  return *code;
}

json::Json VitalSignsCategory() {
  CodeableConcept category;
  Coding coding;
  coding.System = std::string(kObservationCategorySystem);
  coding.Code = "vital-signs";
  coding.Display = "Vital Signs";
  category.Coding.push_back(std::move(coding));
  category.Text = "Vital Signs";
  return json::Json(category.ToJson());
}

}  // namespace

std::optional<Coding> VitalSignCoding(std::string_view metric, std::string_view ucum) {
  for (const VitalSign& sign : kVitalSigns) {
    if (sign.metric != metric) continue;
    if (!sign.ucum.empty() && sign.ucum != ucum) continue;
    return LOINC(sign.code, sign.display);
  }
  return std::nullopt;
}

bool IsMeasurementObservation(const json::Json& resource) {
  if (!resource.is_object() || resource.value("resourceType", "") != "Observation") return false;
  const auto code = resource.find("code");
  if (code == resource.end() || !code->is_object()) return false;
  const auto codings = code->find("coding");
  if (codings == code->end() || !codings->is_array()) return false;
  for (const json::Json& coding : *codings) {
    if (HasSystem(coding, kClinicalTermsSystem) && coding.value("code", "") == kMeasurementsCode) {
      return true;
    }
  }
  return false;
}

void AddStandardCodings(json::Json& observation) {
  const auto components = observation.find("component");
  if (components == observation.end() || !components->is_array()) return;
  std::vector<std::string_view> coded_metrics;
  for (json::Json& component : *components) {
    if (!component.is_object()) continue;
    const std::optional<std::string_view> metric = ComponentMetric(component);
    // A reading we cannot name keeps exactly what it had.
    if (!metric) continue;
    std::string ucum;
    if (auto quantity = component.find("valueQuantity");
        quantity != component.end() && quantity->is_object()) {
      ucum = SetUnitCode(*quantity);
    }
    std::optional<Coding> coding = VitalSignCoding(*metric, ucum);
    SetStandardCoding(component["code"], coding);
    if (coding) coded_metrics.push_back(*metric);
  }
  if (coded_metrics.empty()) return;
  observation["category"] = json::Json::array({VitalSignsCategory()});
  // One systolic and one diastolic taken together are the standard panel.
  const bool panel = components->size() == 2 && coded_metrics.size() == 2 &&
                     ((coded_metrics[0] == kSystolic && coded_metrics[1] == kDiastolic) ||
                      (coded_metrics[0] == kDiastolic && coded_metrics[1] == kSystolic));
  std::optional<Coding> panel_coding;
  if (panel) panel_coding = LOINC(kPanelCode, kPanelDisplay);
  if (observation.contains("code")) SetStandardCoding(observation["code"], panel_coding);
}

}  // namespace corvane::fhir
