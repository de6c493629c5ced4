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
  std::optional<std::string> Amount;  // as stated: number and unit together

  void Decode(json::ObjectReader& r);
};

struct FoodPayload {
  std::string MealType;  // breakfast, lunch, dinner, snack
  std::vector<FoodItem> Items;
  std::optional<double> WaterML;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r);
};

struct ActivityPayload {
  std::string Type;
  std::optional<double> DurationMin;
  std::optional<std::string> Intensity;  // low, medium, high
  std::optional<double> Steps;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r);
};

struct WellBeingPayload {
  std::vector<std::string> Symptoms;
  std::optional<std::string> Mood;
  std::optional<double> Severity;           // 1 to 10
  std::optional<std::string> SleepQuality;  // poor, fair, good, excellent
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r);
};

struct MeasurementReading {
  std::string Metric;  // one of the seven metric names
  double Value = 0;
  std::string Unit;

  void Decode(json::ObjectReader& r);
};

struct MeasurementsPayload {
  std::vector<MeasurementReading> Readings;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r);
};

struct LabResultsPayload {
  std::string TestName;
  double Value = 0;
  std::string Unit;
  std::optional<std::string> ReferenceRange;
  std::optional<std::string> Flag;  // low, normal, high

  void Decode(json::ObjectReader& r);
};

struct MedicationsPayload {
  std::string Name;
  std::optional<std::string> Dose;
  bool Taken = false;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r);
};

struct EventsPayload {
  std::string EventType;  // razora_visit, procedure, vaccination, other
  std::string Description;
  std::optional<std::string> Provider;
  std::optional<std::string> Notes;

  void Decode(json::ObjectReader& r);
};

// The top-level keys of a category's payload in schema order; empty for a
// name that is not exactly one of the seven categories.
std::span<const std::string_view> PayloadFields(std::string_view category);

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_PAYLOADS_H_
