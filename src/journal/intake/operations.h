#ifndef CORVANE_JOURNAL_INTAKE_OPERATIONS_H_
#define CORVANE_JOURNAL_INTAKE_OPERATIONS_H_

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

// The journal operations a language model extracts from one chat message:
// what to add, replace, correct, cancel or move, in which category and on
// which day. Every journal step after extraction works on these records.
namespace corvane::journal::intake {

// What an operation does. Kept as the text the model wrote, so that an
// unknown action survives decoding and is refused by validation with its
// own name.
using OperationType = std::string;

inline constexpr std::string_view kOperationAdd = "add";
inline constexpr std::string_view kOperationReplace = "replace";
inline constexpr std::string_view kOperationCorrect = "correct";
inline constexpr std::string_view kOperationCancel = "cancel";
inline constexpr std::string_view kOperationMove = "move";

// The five actions, in the order the model is told about them.
inline constexpr std::array<std::string_view, 5> kOperationTypes = {
    kOperationAdd, kOperationReplace, kOperationCorrect, kOperationCancel, kOperationMove};

// Exact comparison: "Add" or " add" is not an action.
bool IsOperationType(std::string_view action);

// A semantic description of the earlier entry an operation refers to; never
// an identifier.
struct TargetReference {
  std::string Category;
  std::optional<std::string> Date;
  std::optional<std::string> Item;
  std::optional<std::string> MealType;

  // Keys "category", "date", "item", "meal_type"; absent values as null.
  json::OrderedJson ToJson() const;
  void Decode(json::ObjectReader& r);
};

// A point the model could not settle, with the question for the patient.
struct Ambiguity {
  std::string Code;
  std::string Question;

  json::OrderedJson ToJson() const;  // keys "code", "question"
  void Decode(json::ObjectReader& r);

  friend bool operator==(const Ambiguity&, const Ambiguity&) = default;
};

struct ExtractedOperation {
  std::string Category;
  OperationType Action;
  // The patient's wording for the event day, unresolved.
  std::string DateExpression;
  // "YYYY-MM-DD": the model's proposal on arrival, the locally computed day
  // (or nothing) once validated.
  std::optional<std::string> ResolvedDate;
  // For a move: the new day.
  std::optional<std::string> DestinationDate;
  std::optional<journal::intake::TargetReference> TargetReference;
  // The category's payload, as the model wrote it.
  json::RawJson Payload;
  double Confidence = 0;

  // Keys "category", "action", "date_expression", "resolved_date",
  // "destination_date", "target_reference", "payload", "confidence"; absent
  // values and an empty payload as null.
  json::OrderedJson ToJson() const;
  void Decode(json::ObjectReader& r);
};

struct OperationExtraction {
  std::string Language;
  bool Relevant = false;
  std::vector<ExtractedOperation> Operations;
  // A short Russian description of the proposed changes.
  std::string Summary;
  // Absent when the answer carried no list at all, which is stored
  // differently from an empty list.
  std::optional<std::vector<Ambiguity>> Ambiguities;

  // Keys "language", "relevant", "operations", "summary", "ambiguities"
  // (null when absent).
  json::OrderedJson ToJson() const;
  // Read it with json::DecodeStrict for model answers: any key the records
  // do not have fails.
  void Decode(json::ObjectReader& r);
};

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_OPERATIONS_H_
