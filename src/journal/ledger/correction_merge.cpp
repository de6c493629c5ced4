#include "journal/ledger/correction_merge.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/strings.h"

namespace corvane::journal::ledger {
namespace {

Result<json::Json> DecodeObject(std::string_view text) {
  Result<json::OrderedJson> value = json::ParseDocument(text);
  if (!value) return value.error();
  if (!value->is_object()) return Error("payload is not a JSON object");
  return json::Json(*value);
}

// The matching key of an item: its name, trimmed and lower-cased; nothing for
// an element that is not an object or has no text name.
std::optional<std::string> NameKey(const json::Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto name = item.find("name");
  if (name == item.end() || !name->is_string()) return std::nullopt;
  return ToLowerUnicode(TrimSpace(name->get_ref<const std::string&>()));
}

}  // namespace

json::Json mergeCorrectionItems(const json::Json& stored, const json::Json& correction) {
  if (!stored.is_array() || !correction.is_array() || correction.empty()) return correction;
  json::Json merged = stored;
  for (const json::Json& fix : correction) {
    if (!fix.is_object()) continue;
    const std::optional<std::string> key = NameKey(fix);
    json::Json* match = nullptr;
    if (key) {
      for (json::Json& item : merged) {
        if (NameKey(item) == key) {
          match = &item;
          break;
        }
      }
    }
    // "it was an omelette, two of them": one item corrected by one item is
    // the same item under a new name.
    if (match == nullptr && merged.size() == 1 && correction.size() == 1) match = &merged[0];
    if (match == nullptr) {
      merged.push_back(fix);
      continue;
    }
    // A stored element that is not an object has nothing to keep.
    if (!match->is_object()) *match = json::Json::object();
    for (const auto& [member, value] : fix.items()) {
      if (!value.is_null()) (*match)[member] = value;
    }
  }
  return merged;
}

void ReconcileResolvedUnknowns(json::Json& merged, const json::Json& correction) {
  auto unknown = merged.find("unknown");
  if (unknown == merged.end() || !unknown->is_array()) return;

  std::vector<std::string> resolved;
  if (auto meal = correction.find("meal_type"); meal != correction.end() && !meal->is_null()) {
    resolved.insert(resolved.end(), {"missing_meal_type", "meal_type"});
  }
  if (auto items = correction.find("items"); items != correction.end() && items->is_array()) {
    for (const json::Json& item : *items) {
      if (!item.is_object()) continue;
      auto amount = item.find("amount");
      if (amount != item.end() && !amount->is_null()) {
        resolved.insert(resolved.end(), {"amount", "portion"});
        break;
      }
    }
  }

  json::Json kept = json::Json::array();
  for (const json::Json& question : *unknown) {
    std::string code;
    if (question.is_object()) {
      auto c = question.find("code");
      if (c != question.end() && c->is_string()) {
        code = ToLowerUnicode(TrimSpace(c->get_ref<const std::string&>()));
      }
    }
    bool answered = false;
    for (const std::string& key : resolved) {
      if (code.find(key) != std::string::npos) answered = true;
    }
    if (!answered) kept.push_back(question);
  }
  if (kept.empty()) {
    merged.erase("unknown");
  } else {
    *unknown = std::move(kept);
  }
}

Result<std::string> MergeCorrectionPayload(std::string_view stored, std::string_view correction) {
  Result<json::Json> merged = DecodeObject(stored);
  if (!merged) return merged.error();
  Result<json::Json> fix = DecodeObject(correction);
  if (!fix) return fix.error();

  for (const auto& [key, value] : fix->items()) {
    if (value.is_null()) continue;  // a correction cannot delete a field
    if (key == "items") {
      const json::Json none;
      auto items = merged->find("items");
      (*merged)["items"] = mergeCorrectionItems(items == merged->end() ? none : *items, value);
    } else {
      (*merged)[key] = value;
    }
  }
  ReconcileResolvedUnknowns(*merged, *fix);
  // json::Json keeps members sorted, at every depth.
  return json::Encode(*merged);
}

}  // namespace corvane::journal::ledger
