#ifndef CORVANE_JOURNAL_INTAKE_PAYLOADS_H_
#define CORVANE_JOURNAL_INTAKE_PAYLOADS_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// The payload shapes of the seven categories, one record per
// schemas/<category>.json. A nullable field is an optional; JSON null given
// for any other field leaves it empty. Decoded strictly, a key a shape does
// not name fails at any depth.
namespace corvane::journal::intake {

struct FoodItem {
  std::string Name;
  std::optional<std::string> amount;  // as stated: number and unit together

  void Decode(json::ObjectReader& r);
};

struct FoodPayload {
  std::string MealType;  // breakfast, lunch, dinner, snack
  std::vector<FoodItem> items;
  std::optional<double> water_ml;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r);
};

struct ActivityPayload {
  std::string Type;
  std::optional<double> duration_min;
  std::optional<std::string> intensity;  // low, medium, high
  std::optional<double> steps;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r);
};

struct WellBeingPayload {
  std::vector<std::string> symptoms;
  std::optional<std::string> mood;
  std::optional<double> severity;            // 1 to 10
  std::optional<std::string> sleep_quality;  // poor, fair, good, excellent
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r);
};

struct MeasurementReading {
  std::string metric;  // one of the seven metric names
  double value = 0;
  std::string unit;

  void Decode(json::ObjectReader& r);
};

struct MeasurementsPayload {
  std::vector<MeasurementReading> readings;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r);
};

struct LabResultsPayload {
  std::string test_name;
  double value = 0;
  std::string unit;
  std::optional<std::string> reference_range;
  std::optional<std::string> flag;  // low, normal, high

  void Decode(json::ObjectReader& r);
};

struct MedicationsPayload {
  std::string Name;
  std::optional<std::string> dose;
  bool taken = false;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r);
};

struct EventsPayload {
  std::string event_type;  // razora_visit, procedure, vaccination, other
  std::string description;
  std::optional<std::string> Provider;
  std::optional<std::string> notes;

  void Decode(json::ObjectReader& r);
};

// The top-level keys of a category's payload in schema order; empty for a
// name that is not exactly one of the seven categories.
std::span<const std::string_view> PayloadFields(std::string_view category);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_PAYLOADS_H_
