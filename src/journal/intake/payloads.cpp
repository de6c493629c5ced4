/*
 * Each payload struct's Decode binds its members to JSON keys through one chained ObjectReader
 * call. The nested lists of food items and measurement readings are read element by element
 * through FoodItem::Decode and MeasurementReading::Decode. PayloadFields maps a category name to a
 * fixed list of the same top-level keys, and ValidateRequiredValues uses that list to demand that
 * each key is present. The key lists and the Decode chains are kept by hand, so a field added to
 * one must also be added to the other.
 */
#include "journal/intake/payloads.h"

#include <array>

namespace corvane::journal::intake {
namespace {

// Each list holds the keys its payload's Decode reads, in the same order; lab results alone carry
// no notes key.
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

void FoodItem::Decode(json::ObjectReader& r) { r.Field("name", &Name).Field("amount", &amount); }

void FoodPayload::Decode(json::ObjectReader& r) {
  // items goes through ObjectList, so FoodItem::Decode reads each array element with its own two
  // keys.
  r.Field("meal_type", &MealType)
      .ObjectList("items", &items)
      .Field("water_ml", &water_ml)
      .Field("notes", &notes);
}

void ActivityPayload::Decode(json::ObjectReader& r) {
  r.Field("type", &Type)
      .Field("duration_min", &duration_min)
      .Field("intensity", &intensity)
      .Field("steps", &steps)
      .Field("notes", &notes);
}

void WellBeingPayload::Decode(json::ObjectReader& r) {
  r.Field("symptoms", &symptoms)
      .Field("mood", &mood)
      .Field("severity", &severity)
      .Field("sleep_quality", &sleep_quality)
      .Field("notes", &notes);
}

void MeasurementReading::Decode(json::ObjectReader& r) {
  r.Field("metric", &metric).Field("value", &value).Field("unit", &unit);
}

void MeasurementsPayload::Decode(json::ObjectReader& r) {
  r.ObjectList("readings", &readings).Field("notes", &notes);
}

void LabResultsPayload::Decode(json::ObjectReader& r) {
  r.Field("test_name", &test_name)
      .Field("value", &value)
      .Field("unit", &unit)
      .Field("reference_range", &reference_range)
      .Field("flag", &flag);
}

void MedicationsPayload::Decode(json::ObjectReader& r) {
  r.Field("name", &Name).Field("dose", &dose).Field("taken", &taken).Field("notes", &notes);
}

void EventsPayload::Decode(json::ObjectReader& r) {
  r.Field("event_type", &event_type)
      .Field("description", &description)
      .Field("provider", &Provider)
      .Field("notes", &notes);
}

// Comparison is exact, so "Food" or " food" gives the empty span, and a caller that loops over the
// result then checks no keys at all.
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
