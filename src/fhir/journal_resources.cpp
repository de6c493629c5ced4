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
#include "fhir/vital_signs.h"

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
  std::string test_name;
  double value = 0;
  std::string unit;
  std::optional<std::string> reference_range;
  std::optional<std::string> flag;

  void Decode(json::ObjectReader& r) {
    r.Field("test_name", &test_name)
        .Field("value", &value)
        .Field("unit", &unit)
        .Field("reference_range", &reference_range)
        .Field("flag", &flag);
  }
};

struct ReadingFields {
  std::string metric;
  double value = 0;
  std::string unit;

  void Decode(json::ObjectReader& r) {
    r.Field("metric", &metric).Field("value", &value).Field("unit", &unit);
  }
};

struct MeasurementFields {
  std::vector<ReadingFields> readings;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r) { r.ObjectList("readings", &readings).Field("notes", &notes); }
};

struct WellBeingFields {
  std::vector<std::string> symptoms;
  std::optional<double> severity;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r) {
    r.Field("symptoms", &symptoms).Field("severity", &severity).Field("notes", &notes);
  }
};

struct MedicationFields {
  std::string name;
  std::optional<std::string> dose;
  bool taken = false;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r) {
    r.Field("name", &name).Field("dose", &dose).Field("taken", &taken).Field("notes", &notes);
  }
};

template <json::DecodableRecord T>
Result<T> DecodePayload(const json::RawJson& payload) {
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
json::Json ConceptJson(const CodeableConcept& value) { return json::Json(value.ToJson()); }

// A concept coded in the local clinical-terms system.
json::Json LocalConcept(std::string code, std::string display) {
  CodeableConcept value;
  Coding coding;
  coding.System = std::string(kClinicalTermsSystem);
  coding.Code = std::move(code);
  coding.Display = display;
  value.Coding.push_back(std::move(coding));
  value.Text = std::move(display);
  return ConceptJson(value);
}

json::Json TextConcept(std::string text) {
  CodeableConcept value;
  value.Text = std::move(text);
  return ConceptJson(value);
}

json::Json Quantity(double value, const std::string& unit) {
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
void SetNoteList(json::Json& resource, std::string_view key,
                 const std::optional<std::string>& text) {
  if (text && !text->empty()) resource[std::string(key)] = json::Json::array({{{"text", *text}}});
}

json::Json BaseResource(std::string_view type, const journal::ledger::ProjectionRecord& record,
                        std::string_view logical_id) {
  return {{"resourceType", std::string(type)},
          {"id", std::string(logical_id)},
          {"subject", {{"reference", std::string(kPatientReference)}}},
          {"effectiveDateTime", record.EffectiveDate}};
}

Result<BuiltResource> LabResult(const journal::ledger::ProjectionRecord& record,
                                std::string_view logical_id) {
  Result<LabResultFields> fields = DecodePayload<LabResultFields>(record.Payload);
  if (!fields) return fields.error();
  json::Json resource = BaseResource("Observation", record, logical_id);
  resource["status"] = "final";
  resource["category"] = json::Json::array({TextConcept("laboratory")});
  resource["code"] = LocalConcept(localCode("laboratory", fields->test_name), fields->test_name);
  resource["valueQuantity"] = Quantity(fields->value, fields->unit);
  SetNoteList(resource, "referenceRange", fields->reference_range);
  SetNoteList(resource, "interpretation", fields->flag);
  return BuiltResource{json::Encode(resource), "Observation", true};
}

Result<BuiltResource> Measurements(const journal::ledger::ProjectionRecord& record,
                                   std::string_view logical_id) {
  Result<MeasurementFields> fields = DecodePayload<MeasurementFields>(record.Payload);
  if (!fields) return fields.error();
  if (fields->readings.empty()) return BuiltResource{};
  json::Json resource = BaseResource("Observation", record, logical_id);
  resource["status"] = "final";
  resource["code"] = LocalConcept("health-measurements", "Health measurements");
  json::Json components = json::Json::array();
  for (const ReadingFields& reading : fields->readings) {
    components.push_back(
        {{"code", LocalConcept(localCode("measurement", reading.metric), reading.metric)},
         {"valueQuantity", Quantity(reading.value, reading.unit)}});
  }
  resource["component"] = std::move(components);
  SetNoteList(resource, "note", fields->notes);
  // The same step gives stored resources their codings (store_recoding.cpp),
  // so a new version and a recoded one look alike.
  AddStandardCodings(resource);
  return BuiltResource{json::Encode(resource), "Observation", true};
}

Result<BuiltResource> WellBeing(const journal::ledger::ProjectionRecord& record,
                                std::string_view logical_id) {
  Result<WellBeingFields> fields = DecodePayload<WellBeingFields>(record.Payload);
  if (!fields) return fields.error();
  if (fields->symptoms.empty()) return BuiltResource{};
  json::Json resource = BaseResource("Observation", record, logical_id);
  resource["status"] = "final";
  resource["code"] = LocalConcept("patient-reported-symptoms", "Patient-reported symptoms");
  std::string symptoms;
  for (std::size_t i = 0; i < fields->symptoms.size(); ++i) {
    if (i > 0) symptoms += "; ";
    symptoms += fields->symptoms[i];
  }
  if (!symptoms.empty()) resource["valueString"] = std::move(symptoms);
  if (fields->severity) {
    resource["component"] = json::Json::array({{{"code", TextConcept("Patient-reported severity")},
                                                {"valueQuantity",
                                                 {{"value", *fields->severity},
                                                  {"unit", "score"},
                                                  {"system", std::string(kUCUMSystem)},
                                                  {"code", "{score}"}}}}});
  }
  SetNoteList(resource, "note", fields->notes);
  return BuiltResource{json::Encode(resource), "Observation", true};
}

Result<BuiltResource> Medication(const journal::ledger::ProjectionRecord& record,
                                 std::string_view logical_id) {
  Result<MedicationFields> fields = DecodePayload<MedicationFields>(record.Payload);
  if (!fields) return fields.error();
  json::Json resource = BaseResource("MedicationStatement", record, logical_id);
  resource["status"] = fields->taken ? "active" : "not-taken";
  resource["medicationCodeableConcept"] =
      TextConcept(TrimSpace(fields->name).empty() ? std::string(kUnnamedMedication) : fields->name);
  resource["dateAsserted"] = record.EffectiveDate;
  resource["informationSource"] = {{"reference", std::string(kPatientReference)}};
  SetNoteList(resource, "dosage", fields->dose);
  SetNoteList(resource, "note", fields->notes);
  return BuiltResource{json::Encode(resource), "MedicationStatement", true};
}

}  // namespace

Result<BuiltResource> buildJournalResource(const journal::ledger::ProjectionRecord& record,
                                           std::string_view logical_id) {
  if (record.Category == "lab_results") return LabResult(record, logical_id);
  if (record.Category == "measurements") return Measurements(record, logical_id);
  if (record.Category == "well_being") return WellBeing(record, logical_id);
  if (record.Category == "medications") return Medication(record, logical_id);
  // Food, activity and events stay in the journal only.
  return BuiltResource{};
}

Result<std::string> WithdrawnResource(const json::RawJson& stored) {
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
    resource["verificationStatus"] = ConceptJson(verification);
    resource.erase("clinicalStatus");
  } else {
    resource["status"] = std::string(kEnteredInError);
  }
  return json::Encode(resource);
}

}  // namespace corvane::fhir
