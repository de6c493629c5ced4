/*
 * Checks journal payloads in layers. DecodeRawObject splits a payload object into its top-level
 * keys and the raw JSON text of each value. stripJournalMetadata uses that split to drop the
 * "unknown" key, and ValidateRequiredValues uses it to test presence and allowed values key by
 * key. validateParsed strips the payload, decodes it strictly into the category's struct to check
 * its shape, then runs the value checks. ValidateExtraction and ValidateEntry check their own
 * envelopes before handing over the payload, and every step returns the first error it meets.
 */
#include "journal/intake/validate.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"
#include "core/quote.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "journal/intake/categories.h"
#include "journal/intake/payloads.h"

namespace corvane::journal::intake {
namespace {

// A payload object read one level deep: each member's value kept as the
// JSON text it was written with. A key written twice keeps its first place
// and its last value, as the parser does.
struct RawObject {
  bool null = false;  // the payload was JSON null, which reads as no members
  std::vector<std::pair<std::string, std::string>> members;

  const std::string* Find(std::string_view key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
};

Result<RawObject> DecodeRawObject(std::string_view raw) {
  // Invalid UTF-8 is read as U+FFFD, here as by every other decoding step.
  const std::string text = ToValidUtf8(raw);
  auto parsed = json::ParseDocument(text);
  if (!parsed) return parsed.error();
  RawObject object;
  // A null payload returns at once with no members, so ValidateRequiredValues reports every field
  // of a known category as missing.
  if (parsed->is_null()) {
    object.null = true;
    return object;
  }
  if (!parsed->is_object()) {
    // The decoder's own message for a value that is not an object.
    return json::DecodeValue(*parsed, json::DecodeMode::kLenient, [](json::ObjectReader&) {})
        .error();
  }
  // The text is one valid object, so the walk below meets well-formed members.
  namespace jt = json::text;
  // Finds the opening brace, steps past it, then skips to the first key. For { "a": 1 } that gives
  // 0, then 1, then 2 at the quote. The key ends at 5, where the colon sits, and the value runs
  // from 7 to 8. The closing brace at 9 ends the loop, and an empty object stops at once on its
  // brace.
  std::size_t pos = jt::SkipSpace(text, jt::SkipSpace(text, 0) + 1);
  while (pos < text.size() && text[pos] == '"') {
    const std::size_t key_end = jt::SkipString(text, pos);
    // The key is parsed as a JSON string so that escaped keys come out as the name the decoder
    // sees. parse is called without exceptions, and a result that is not a string becomes the
    // empty name.
    const auto key = json::OrderedJson::parse(text.substr(pos, key_end - pos), nullptr, false);
    pos = jt::SkipSpace(text, jt::SkipSpace(text, key_end) + 1);  // past the colon
    const std::size_t value_end = jt::SkipValue(text, pos);
    std::string name = key.is_string() ? key.get<std::string>() : std::string();
    std::string value = text.substr(pos, value_end - pos);
    // A repeated key overwrites the earlier value in its first position: {"a":1,"b":2,"a":3} gives
    // a=3, then b=2.
    auto it = std::find_if(object.members.begin(), object.members.end(),
                           [&name](const auto& member) { return member.first == name; });
    if (it != object.members.end()) {
      it->second = std::move(value);
    } else {
      object.members.emplace_back(std::move(name), std::move(value));
    }
    pos = jt::SkipSpace(text, value_end);
    if (pos < text.size() && text[pos] == ',') pos = jt::SkipSpace(text, pos + 1);
  }
  return object;
}

bool IsOneOf(const json::OrderedJson& value, std::span<const std::string_view> allowed) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// Compares the member's raw text; the walk starts each value at its first non-space character.
bool IsNull(const std::string& raw) { return raw == "null"; }

template <json::DecodableRecord T>
Status DecodeShape(std::string_view stripped) {
  T payload;
  return json::DecodeStrict(stripped, &payload);
}

Status DecodeCategoryShape(std::string_view category, std::string_view stripped) {
  if (category == "food") return DecodeShape<FoodPayload>(stripped);
  if (category == "activity") return DecodeShape<ActivityPayload>(stripped);
  if (category == "well_being") return DecodeShape<WellBeingPayload>(stripped);
  if (category == "measurements") return DecodeShape<MeasurementsPayload>(stripped);
  if (category == "lab_results") return DecodeShape<LabResultsPayload>(stripped);
  if (category == "medications") return DecodeShape<MedicationsPayload>(stripped);
  if (category == "events") return DecodeShape<EventsPayload>(stripped);
  return Error("unsupported journal category " + Quote(category));
}

constexpr std::array<std::string_view, 7> kMetrics = {"weight",
                                                      "blood_pressure_systolic",
                                                      "blood_pressure_diastolic",
                                                      "heart_rate",
                                                      "temperature",
                                                      "blood_sugar",
                                                      "sleep_hours"};

// Every reading an object (or null), then each metric one of the names.
Status ValidateReadings(const std::string& raw) {
  auto readings = json::ParseDocument(raw);
  if (!readings) return Error("invalid measurement readings");
  if (readings->is_null()) return OkStatus();
  if (!readings->is_array()) return Error("invalid measurement readings");
  // Runs two passes. The first rejects any element that is neither an object nor null; the second
  // rejects any element that is not an object, or whose metric is absent or not a listed name. So
  // [{"metric":"weight"}, null] passes the first pass and then fails with "invalid measurement
  // metric".
  for (const auto& reading : *readings) {
    if (!reading.is_object() && !reading.is_null()) return Error("invalid measurement readings");
  }
  for (const auto& reading : *readings) {
    if (!reading.is_object()) return Error("invalid measurement metric");
    const auto metric = reading.find("metric");
    if (metric == reading.end() || !IsOneOf(*metric, kMetrics)) {
      return Error("invalid measurement metric");
    }
  }
  return OkStatus();
}

Status ValidateWellBeing(const RawObject& fields) {
  // Find is dereferenced unchecked because ValidateRequiredValues calls this only after finding
  // every well_being key present, sleep_quality and severity included.
  const std::string& sleep = *fields.Find("sleep_quality");
  if (!IsNull(sleep) && !OneOfString(sleep, {"poor", "fair", "good", "excellent"})) {
    return Error("invalid sleep_quality");
  }
  const std::string& severity = *fields.Find("severity");
  if (IsNull(severity)) return OkStatus();
  // Only a JSON number is range-checked here, with 1 and 10 themselves allowed; its type is left
  // to the strict shape decode in validateParsed.
  auto value = json::ParseDocument(severity);
  if (value && value->is_number()) {
    const double number = value->get<double>();
    if (number < 1 || number > 10) return Error("severity must be between 1 and 10");
  }
  return OkStatus();
}

}  // namespace

bool OneOfString(std::string_view raw, std::initializer_list<std::string_view> allowed) {
  auto value = json::ParseDocument(raw);
  return value && IsOneOf(*value, std::span(allowed.begin(), allowed.size()));
}

Result<std::string> stripJournalMetadata(std::string_view raw) {
  auto object = DecodeRawObject(raw);
  if (!object) return object.error();
  if (object->null) return std::string("null");
  json::OrderedJson stripped = json::OrderedJson::object();
  for (const auto& [name, value] : object->members) {
    // Only the top-level "unknown" key is removed; the other members keep the order and raw text
    // that DecodeRawObject found.
    if (name != "unknown") json::Set(stripped, name, json::RawJson{value});
  }
  return json::Encode(stripped);
}

Status ValidateRequiredValues(std::string_view category, std::string_view raw) {
  auto fields = DecodeRawObject(raw);
  if (!fields) return fields.error();
  // This checks presence only, so a key holding null still counts. A food payload without "notes"
  // fails here with a message naming both the category and the key.
  for (std::string_view field : PayloadFields(category)) {
    if (fields->Find(field) == nullptr) {
      return Error("parsed " + std::string(category) + " is missing " + Quote(field));
    }
  }
  // meal_type and event_type must be one of their strings, so null fails; intensity and flag may
  // instead be null.
  if (category == "food") {
    if (!OneOfString(*fields->Find("meal_type"), {"breakfast", "lunch", "dinner", "snack"})) {
      return Error("invalid food meal_type");
    }
  } else if (category == "events") {
    if (!OneOfString(*fields->Find("event_type"),
                     {"razora_visit", "procedure", "vaccination", "other"})) {
      return Error("invalid event_type");
    }
  } else if (category == "activity") {
    const std::string& intensity = *fields->Find("intensity");
    if (!IsNull(intensity) && !OneOfString(intensity, {"low", "medium", "high"})) {
      return Error("invalid activity intensity");
    }
  } else if (category == "well_being") {
    return ValidateWellBeing(*fields);
  } else if (category == "lab_results") {
    const std::string& flag = *fields->Find("flag");
    if (!IsNull(flag) && !OneOfString(flag, {"low", "normal", "high"})) {
      return Error("invalid lab result flag");
    }
  } else if (category == "measurements") {
    return ValidateReadings(*fields->Find("readings"));
  }
  return OkStatus();
}

Status validateParsed(std::string_view category, std::string_view raw) {
  auto stripped = stripJournalMetadata(raw);
  if (!stripped) return stripped.error();
  // Stripping runs before the category check, so a payload that is not an object is reported ahead
  // of an unknown category.
  if (!IsCategory(category)) return Error("unsupported journal category " + Quote(category));
  if (Status shape = DecodeCategoryShape(category, *stripped); !shape) {
    return shape.error().Wrap("parsed " + std::string(category) + " schema");
  }
  // The value checks read the original text; they look up only the category's keys, never
  // "unknown".
  return ValidateRequiredValues(category, raw);
}

Status ValidateExtraction(const files::Extraction& extraction) {
  const std::string& lang = extraction.Lang;
  // The code must be exactly two lowercase ASCII letters: "en" passes, while "EN" and "eng" fail.
  const bool iso = lang.size() == 2 && std::all_of(lang.begin(), lang.end(),
                                                   [](char c) { return c >= 'a' && c <= 'z'; });
  if (!iso) return Error("lang must be an ISO 639-1 code");
  const std::string& parsed = extraction.Parsed.text;
  if (parsed.empty() || !json::ParseDocument(parsed)) return Error("parsed must be valid JSON");
  if (extraction.Category == "none") {
    // Only white space around the braces is trimmed, so " {} " passes and "{ }" fails.
    if (TrimSpace(parsed) != "{}") return Error("parsed must be empty for category none");
    return OkStatus();
  }
  CORVANE_RETURN_IF_ERROR(ValidateStorageCategory(extraction.Category));
  return validateParsed(extraction.Category, parsed);
}

Status ValidateEntry(const files::JournalEntry& entry) {
  if (TrimSpace(entry.EntryID).empty() || entry.SchemaVersion != "1.0" ||
      entry.Timestamp.IsZero()) {
    return Error("entry envelope is incomplete");
  }
  if (TrimSpace(entry.RawText).empty()) return Error("raw_text is required");
  if (entry.Source != "user_text" && entry.Source != "voice" && entry.Source != "device_sync") {
    return Error("unsupported source " + Quote(entry.Source));
  }
  // Only language, category and payload are copied, so the extraction checks see nothing else of
  // the entry.
  files::Extraction extraction;
  extraction.Lang = entry.Lang;
  extraction.Category = entry.Category;
  extraction.Parsed = entry.Parsed;
  return ValidateExtraction(extraction);
}

}  // namespace corvane::journal::intake
