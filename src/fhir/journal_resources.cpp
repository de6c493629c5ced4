#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "fhir/projector.h"
#include "fhir/types.h"

// The FHIR shape of each projected journal category. Only the payload fields
// a resource shows are decoded, leniently, so a payload gains fields without
// breaking the projection while a value of the wrong type still fails.
namespace corvane::fhir {
namespace {

constexpr std::string_view kPatientReference = "Patient/self";
constexpr std::string_view kEnteredInError = "entered-in-error";
constexpr std::string_view kConditionVerificationSystem =
    "http://terminology.hl7.org/CodeSystem/condition-ver-status";
// A medication needs a concept with content; a nameless one says so.
constexpr std::string_view kUnnamedMedication = "medication (name not given)";

struct LabResultFields {
  std::string TestName;
  double Value = 0;
  std::string Unit;
  std::optional<std::string> ReferenceRange;
  std::optional<std::string> Flag;

  void Decode(json::ObjectReader& r) {
    r.Field("test_name", &TestName)
        .Field("value", &Value)
        .Field("unit", &Unit)
        .Field("reference_range", &ReferenceRange)
        .Field("flag", &Flag);
  }
};

struct ReadingFields {
  std::string Metric;
  double Value = 0;
  std::string Unit;

  void Decode(json::ObjectReader& r) {
    r.Field("metric", &Metric).Field("value", &Value).Field("unit", &Unit);
  }
};

struct MeasurementFields {
  std::vector<ReadingFields> Readings;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r) { r.ObjectList("readings", &Readings).Field("notes", &Notes); }
};

struct WellBeingFields {
  std::vector<std::string> Symptoms;
  std::optional<double> Severity;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r) {
    r.Field("symptoms", &Symptoms).Field("severity", &Severity).Field("notes", &Notes);
  }
};

struct MedicationFields {
  std::string Name;
  std::optional<std::string> Dose;
  bool Taken = false;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r) {
    r.Field("name", &Name).Field("dose", &Dose).Field("taken", &Taken).Field("notes", &Notes);
  }
};

template <json::DecodableRecord T>
Result<T> decodePayload(const json::RawJson& payload) {
  Result<json::OrderedJson> value = json::ParseDocument(payload.text);
  if (!value) return value.error();
  T fields;
  // The text goes along so that a mismatch quotes numbers as written.
  json::ObjectReader reader(*value, json::DecodeMode::kLenient, payload.text);
  fields.Decode(reader);
  CORVANE_RETURN_IF_ERROR(reader.Finish());
  return fields;
}

// Coding and concept keep the store's omissions; the sorted document orders
// their keys like every other member.
json::Json conceptJson(const CodeableConcept& value) { return json::Json(value.ToJson()); }

// A concept coded in the local clinical-terms system.
json::Json localConcept(std::string code, std::string display) {
  CodeableConcept value;
  Coding coding;
  coding.System = std::string(kClinicalTermsSystem);
  coding.Code = std::move(code);
  coding.Display = display;
  value.Coding.push_back(std::move(coding));
  value.Text = std::move(display);
  return conceptJson(value);
}

json::Json textConcept(std::string text) {
  CodeableConcept value;
  value.Text = std::move(text);
  return conceptJson(value);
}

json::Json quantity(double value, const std::string& unit) {
  json::Json q = {{"value", value}};
  // FHIR has no empty strings: a blank unit is no unit.
  if (!unit.empty()) q["unit"] = unit;
  if (std::optional<std::string> code = ucumCode(unit)) {
    q["system"] = std::string(kUCUMSystem);
    q["code"] = std::move(*code);
  }
  return q;
}

// A present text is kept. An absent one is left out, and so is an empty
// one: FHIR has no empty strings, and the resource must stay valid.
void setNoteList(json::Json& resource, std::string_view key,
                 const std::optional<std::string>& text) {
  if (text && !text->empty()) resource[std::string(key)] = json::Json::array({{{"text", *text}}});
}

json::Json baseResource(std::string_view type, const journal::ledger::ProjectionRecord& record,
                        std::string_view logical_id) {
  return {{"resourceType", std::string(type)},
          {"id", std::string(logical_id)},
          {"subject", {{"reference", std::string(kPatientReference)}}},
          {"effectiveDateTime", record.EffectiveDate}};
}

Result<BuiltResource> labResult(const journal::ledger::ProjectionRecord& record,
                                std::string_view logical_id) {
  Result<LabResultFields> fields = decodePayload<LabResultFields>(record.Payload);
  if (!fields) return fields.error();
  json::Json resource = baseResource("Observation", record, logical_id);
  resource["status"] = "final";
  resource["category"] = json::Json::array({textConcept("laboratory")});
  resource["code"] = localConcept(localCode("laboratory", fields->TestName), fields->TestName);
  resource["valueQuantity"] = quantity(fields->Value, fields->Unit);
  setNoteList(resource, "referenceRange", fields->ReferenceRange);
  setNoteList(resource, "interpretation", fields->Flag);
  return BuiltResource{json::Encode(resource), "Observation", true};
}

Result<BuiltResource> measurements(const journal::ledger::ProjectionRecord& record,
                                   std::string_view logical_id) {
  Result<MeasurementFields> fields = decodePayload<MeasurementFields>(record.Payload);
  if (!fields) return fields.error();
  if (fields->Readings.empty()) return BuiltResource{};
  json::Json resource = baseResource("Observation", record, logical_id);
  resource["status"] = "final";
  resource["code"] = localConcept("health-measurements", "Health measurements");
  json::Json components = json::Json::array();
  for (const ReadingFields& reading : fields->Readings) {
    components.push_back(
        {{"code", localConcept(localCode("measurement", reading.Metric), reading.Metric)},
         {"valueQuantity", quantity(reading.Value, reading.Unit)}});
  }
  resource["component"] = std::move(components);
  setNoteList(resource, "note", fields->Notes);
  return BuiltResource{json::Encode(resource), "Observation", true};
}

Result<BuiltResource> wellBeing(const journal::ledger::ProjectionRecord& record,
                                std::string_view logical_id) {
  Result<WellBeingFields> fields = decodePayload<WellBeingFields>(record.Payload);
  if (!fields) return fields.error();
  if (fields->Symptoms.empty()) return BuiltResource{};
  json::Json resource = baseResource("Observation", record, logical_id);
  resource["status"] = "final";
  resource["code"] = localConcept("patient-reported-symptoms", "Patient-reported symptoms");
  std::string symptoms;
  for (std::size_t i = 0; i < fields->Symptoms.size(); ++i) {
    if (i > 0) symptoms += "; ";
    symptoms += fields->Symptoms[i];
  }
  if (!symptoms.empty()) resource["valueString"] = std::move(symptoms);
  if (fields->Severity) {
    resource["component"] = json::Json::array({{{"code", textConcept("Patient-reported severity")},
                                                {"valueQuantity",
                                                 {{"value", *fields->Severity},
                                                  {"unit", "score"},
                                                  {"system", std::string(kUCUMSystem)},
                                                  {"code", "{score}"}}}}});
  }
  setNoteList(resource, "note", fields->Notes);
  return BuiltResource{json::Encode(resource), "Observation", true};
}

Result<BuiltResource> medication(const journal::ledger::ProjectionRecord& record,
                                 std::string_view logical_id) {
  Result<MedicationFields> fields = decodePayload<MedicationFields>(record.Payload);
  if (!fields) return fields.error();
  json::Json resource = baseResource("MedicationStatement", record, logical_id);
  resource["status"] = fields->Taken ? "active" : "not-taken";
  resource["medicationCodeableConcept"] =
      textConcept(TrimSpace(fields->Name).empty() ? std::string(kUnnamedMedication) : fields->Name);
  resource["dateAsserted"] = record.EffectiveDate;
  resource["informationSource"] = {{"reference", std::string(kPatientReference)}};
  setNoteList(resource, "dosage", fields->Dose);
  setNoteList(resource, "note", fields->Notes);
  return BuiltResource{json::Encode(resource), "MedicationStatement", true};
}

}  // namespace

Result<BuiltResource> buildJournalResource(const journal::ledger::ProjectionRecord& record,
                                           std::string_view logical_id) {
  if (record.Category == "lab_results") return labResult(record, logical_id);
  if (record.Category == "measurements") return measurements(record, logical_id);
  if (record.Category == "well_being") return wellBeing(record, logical_id);
  if (record.Category == "medications") return medication(record, logical_id);
  // Food, activity and events stay in the journal only.
  return BuiltResource{};
}

Result<std::string> withdrawnResource(const json::RawJson& stored) {
  Result<json::OrderedJson> parsed = json::FromRaw(stored);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return Error("stored FHIR resource is not a JSON object");
  json::Json resource(*parsed);
  if (resource.value("resourceType", "") == "Condition") {
    // A Condition has no status; its verification status says it was an
    // error, and an erroneous Condition carries no clinical status.
    CodeableConcept verification;
    Coding coding;
    coding.System = std::string(kConditionVerificationSystem);
    coding.Code = std::string(kEnteredInError);
    verification.Coding.push_back(std::move(coding));
    resource["verificationStatus"] = conceptJson(verification);
    resource.erase("clinicalStatus");
  } else {
    resource["status"] = std::string(kEnteredInError);
  }
  return json::Encode(resource);
}

}  // namespace corvane::fhir
