#include "journal/intake/payloads.h"

#include <array>

namespace corvane::journal::intake {
namespace {

constexpr std::array<std::string_view, 4> kFoodFields = {"meal_type", "items", "water_ml", "notes"};
constexpr std::array<std::string_view, 5> kActivityFields = {"type", "duration_min", "intensity",
                                                             "steps", "notes"};
constexpr std::array<std::string_view, 5> kWellBeingFields = {"symptoms", "mood", "severity",
                                                              "sleep_quality", "notes"};
constexpr std::array<std::string_view, 2> kMeasurementsFields = {"readings", "notes"};
constexpr std::array<std::string_view, 5> kLabResultsFields = {"test_name", "value", "unit",
                                                               "reference_range", "flag"};
constexpr std::array<std::string_view, 4> kMedicationsFields = {"name", "dose", "taken", "notes"};
constexpr std::array<std::string_view, 4> kEventsFields = {"event_type", "description", "provider",
                                                           "notes"};

}  // namespace

void FoodItem::Decode(json::ObjectReader& r) { r.Field("name", &Name).Field("amount", &Amount); }

void FoodPayload::Decode(json::ObjectReader& r) {
  r.Field("meal_type", &MealType)
      .ObjectList("items", &Items)
      .Field("water_ml", &WaterML)
      .Field("notes", &Notes);
}

void ActivityPayload::Decode(json::ObjectReader& r) {
  r.Field("type", &Type)
      .Field("duration_min", &DurationMin)
      .Field("intensity", &Intensity)
      .Field("steps", &Steps)
      .Field("notes", &Notes);
}

void WellBeingPayload::Decode(json::ObjectReader& r) {
  r.Field("symptoms", &Symptoms)
      .Field("mood", &Mood)
      .Field("severity", &Severity)
      .Field("sleep_quality", &SleepQuality)
      .Field("notes", &Notes);
}

void MeasurementReading::Decode(json::ObjectReader& r) {
  r.Field("metric", &Metric).Field("value", &Value).Field("unit", &Unit);
}

void MeasurementsPayload::Decode(json::ObjectReader& r) {
  r.ObjectList("readings", &Readings).Field("notes", &Notes);
}

void LabResultsPayload::Decode(json::ObjectReader& r) {
  r.Field("test_name", &TestName)
      .Field("value", &Value)
      .Field("unit", &Unit)
      .Field("reference_range", &ReferenceRange)
      .Field("flag", &Flag);
}

void MedicationsPayload::Decode(json::ObjectReader& r) {
  r.Field("name", &Name).Field("dose", &Dose).Field("taken", &Taken).Field("notes", &Notes);
}

void EventsPayload::Decode(json::ObjectReader& r) {
  r.Field("event_type", &EventType)
      .Field("description", &Description)
      .Field("provider", &Provider)
      .Field("notes", &Notes);
}

std::span<const std::string_view> PayloadFields(std::string_view category) {
  if (category == "food") return kFoodFields;
  if (category == "activity") return kActivityFields;
  if (category == "well_being") return kWellBeingFields;
  if (category == "measurements") return kMeasurementsFields;
  if (category == "lab_results") return kLabResultsFields;
  if (category == "medications") return kMedicationsFields;
  if (category == "events") return kEventsFields;
  return {};
}

}  // namespace corvane::journal::intake
