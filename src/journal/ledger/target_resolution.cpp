#include "journal/ledger/target_resolution.h"

#include <string>
#include <vector>

#include "core/json.h"
#include "core/strings.h"
#include "journal/ledger/effective_view.h"

namespace corvane::journal::ledger {
namespace {

bool Names(const std::optional<std::string>& value) { return value && !TrimSpace(*value).empty(); }

bool EqualFold(std::string_view a, std::string_view b) {
  return ToLowerUnicode(a) == ToLowerUnicode(b);
}

// The payload as an object, or nothing.
std::optional<json::OrderedJson> PayloadObject(std::string_view payload) {
  Result<json::OrderedJson> value = json::ParseDocument(payload);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

bool MealTypeMatches(const json::OrderedJson& payload, const intake::TargetReference& reference) {
  if (!Names(reference.MealType)) return true;
  auto meal = payload.find("meal_type");
  return meal != payload.end() && meal->is_string() &&
         EqualFold(meal->get_ref<const std::string&>(), *reference.MealType);
}

bool HasItem(const json::OrderedJson& payload, const std::string& item) {
  auto items = payload.find("items");
  if (items == payload.end() || !items->is_array()) return false;
  const std::string wanted = TrimSpace(item);
  for (const json::OrderedJson& element : *items) {
    if (!element.is_object()) continue;
    auto name = element.find("name");
    if (name != element.end() && name->is_string() &&
        EqualFold(TrimSpace(name->get_ref<const std::string&>()), wanted)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool targetMatches(std::string_view payload,
                   const std::optional<intake::TargetReference>& reference) {
  if (!reference) return true;
  std::optional<json::OrderedJson> object = PayloadObject(payload);
  if (!object || !MealTypeMatches(*object, *reference)) return false;
  if (!Names(reference->Item)) return true;
  return HasItem(*object, *reference->Item);
}

bool targetMealMatches(std::string_view payload,
                       const std::optional<intake::TargetReference>& reference) {
  if (!reference) return true;
  std::optional<json::OrderedJson> object = PayloadObject(payload);
  return object && MealTypeMatches(*object, *reference);
}

Result<EffectiveEntry> resolveTargetTx(sql::Lease& tx,
                                       const intake::ExtractedOperation& operation) {
  Result<sql::Statement> rows =
      tx.Prepare(std::string(kEffectiveEntryColumns) +
                 " FROM journal_entries WHERE category = ? AND occurred_on = ? "
                 "AND lifecycle = 'active' AND superseded_by IS NULL ORDER BY recorded_at DESC");
  if (!rows) return rows.error();
  rows->BindAll(operation.Category, operation.ResolvedDate.value_or(""));

  std::vector<EffectiveEntry> candidates;
  std::vector<EffectiveEntry> meal_candidates;
  CORVANE_RETURN_IF_ERROR(rows->ForEachRow([&](sql::Statement& row) -> Status {
    Result<EffectiveEntry> entry = ScanEffectiveEntry(row);
    if (!entry) return entry.error();
    const bool meal = targetMealMatches(entry->Payload.text, operation.TargetReference);
    if (targetMatches(entry->Payload.text, operation.TargetReference)) {
      candidates.push_back(*entry);
    }
    if (meal) meal_candidates.push_back(std::move(*entry));
    return OkStatus();
  }));
  if (candidates.empty() && meal_candidates.size() == 1) return std::move(meal_candidates[0]);
  if (candidates.size() == 1) return std::move(candidates[0]);
  return Error("expected one active target, found " + std::to_string(candidates.size()));
}

}  // namespace corvane::journal::ledger
