/*
 * Serialises and reads the extraction records. Each ToJson writes its keys in a fixed order and
 * writes absent optionals as null rather than leaving the key out. Each Decode reads the same keys
 * through an ObjectReader chain, so a record written by ToJson reads back the same.
 * OperationExtraction also keeps an absent ambiguity list apart from an empty one in both
 * directions.
 */
#include "journal/intake/operations.h"

#include <algorithm>
#include <utility>

namespace corvane::journal::intake {
namespace {

// Shared by the ToJson methods, so every key is always present and an unset optional shows as JSON
// null.
json::OrderedJson OrNull(const std::optional<std::string>& value) {
  return value ? json::OrderedJson(*value) : json::OrderedJson(nullptr);
}

}  // namespace

bool IsOperationType(std::string_view action) {
  return std::find(kOperationTypes.begin(), kOperationTypes.end(), action) != kOperationTypes.end();
}

json::OrderedJson TargetReference::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["category"] = Category;
  out["date"] = OrNull(Date);
  out["item"] = OrNull(Item);
  out["meal_type"] = OrNull(MealType);
  return out;
}

void TargetReference::Decode(json::ObjectReader& r) {
  r.Field("category", &Category)
      .Field("date", &Date)
      .Field("item", &Item)
      .Field("meal_type", &MealType);
}

json::OrderedJson Ambiguity::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["code"] = Code;
  out["question"] = Question;
  return out;
}

void Ambiguity::Decode(json::ObjectReader& r) {
  r.Field("code", &Code).Field("question", &Question);
}

json::OrderedJson ExtractedOperation::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["category"] = Category;
  out["action"] = Action;
  out["date_expression"] = DateExpression;
  out["resolved_date"] = OrNull(ResolvedDate);
  out["destination_date"] = OrNull(DestinationDate);
  // A missing target becomes null; a present one nests the object built by
  // TargetReference::ToJson.
  out["target_reference"] =
      TargetReference ? TargetReference->ToJson() : json::OrderedJson(nullptr);
  // Payload is raw JSON, so it is stored through json::Set rather than by plain assignment.
  json::Set(out, "payload", Payload);
  out["confidence"] = Confidence;
  return out;
}

void ExtractedOperation::Decode(json::ObjectReader& r) {
  r.Field("category", &Category)
      .Field("action", &Action)
      .Field("date_expression", &DateExpression)
      .Field("resolved_date", &ResolvedDate)
      .Field("destination_date", &DestinationDate)
      .Object("target_reference", &TargetReference)
      .Field("payload", &Payload)
      .Field("confidence", &Confidence);
}

json::OrderedJson OperationExtraction::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["language"] = Language;
  out["relevant"] = Relevant;
  json::OrderedJson operations = json::OrderedJson::array();
  for (const ExtractedOperation& op : Operations) operations.push_back(op.ToJson());
  out["operations"] = std::move(operations);
  out["summary"] = Summary;
  // A null list and an empty array stay distinct in the output, matching what Decode tells apart.
  if (Ambiguities) {
    json::OrderedJson ambiguities = json::OrderedJson::array();
    for (const Ambiguity& a : *Ambiguities) ambiguities.push_back(a.ToJson());
    out["ambiguities"] = std::move(ambiguities);
  } else {
    out["ambiguities"] = nullptr;
  }
  return out;
}

void OperationExtraction::Decode(json::ObjectReader& r) {
  // The list reader cannot tell a null or missing list from an empty one, so
  // the key is also read as a plain value: it stays set when the key is
  // missing and the list was there before, and a null clears it.
  std::optional<json::OrderedJson> listed;
  // listed starts set only when a list was already held, so a missing key leaves it set. Trace:
  // held list with key missing keeps the old items; key null resets listed and then Ambiguities;
  // key [] sets both, giving an empty list.
  if (Ambiguities) listed = json::OrderedJson::array();
  // The existing items are copied in so that a missing key keeps them rather than emptying the
  // list.
  std::vector<Ambiguity> ambiguities = Ambiguities.value_or(std::vector<Ambiguity>());
  // Both readers see the "ambiguities" key: the plain Field records whether it was null, and
  // ObjectList fills the items.
  r.Field("language", &Language)
      .Field("relevant", &Relevant)
      .ObjectList("operations", &Operations)
      .Field("summary", &Summary)
      .Field("ambiguities", &listed)
      .ObjectList("ambiguities", &ambiguities);
  if (listed) {
    Ambiguities = std::move(ambiguities);
  } else {
    Ambiguities.reset();
  }
}

}  // namespace corvane::journal::intake
