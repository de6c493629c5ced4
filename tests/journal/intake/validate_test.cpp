/*
 * Table-driven tests for the journal intake checks: validateParsed on category payloads,
 * stripJournalMetadata, OneOfString, the category helpers, ValidateExtraction and ValidateEntry.
 * Message turns each Status into its error text, or "" on success, so every case compares one
 * string. The cases fix which check reports first when several would fail, and that pins the order
 * in which each function runs its checks.
 */
#include "journal/intake/validate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/intake/categories.h"

namespace corvane::journal::intake {
namespace {

// The message of a failed status, or "" for success.
std::string Message(const Status& status) { return status ? "" : status.error().message(); }

// One row of the payload table: name labels a failure, and error holds the exact expected message.
struct PayloadCase {
  const char* name;
  const char* category;
  const char* payload;
  const char* error;  // "" when the payload is valid
};

// A complete, valid food payload shared by several tests: every nullable field is null and the
// single item has a null amount.
constexpr char kLunch[] =
    R"({"meal_type":"lunch","items":[{"name":"soup","amount":null}],"water_ml":null,"notes":null})";

TEST(ValidateParsedTest, ShapesAndRules) {
  // The rows show how the payload checks behave. The shape decode refuses unknown keys at any
  // depth except "unknown" at the top level, matches keys regardless of case and lets null through
  // for any field, which leaves rules such as the meal type check to reject it. Missing fields are
  // reported one at a time, in the category's field order rather than the payload's, and severity
  // must lie between 1 and 10 inclusive.
  const std::vector<PayloadCase> cases = {
      {"food with nulls", "food", kLunch, ""},
      {"blanks and numbers as written", "food",
       R"( { "meal_type" : "snack" , "items" : [ ] , "water_ml" : 2.50e2 , "notes" : "x" } )", ""},
      {"extra top-level key", "food",
       R"({"meal_type":"lunch","items":[],"water_ml":null,"notes":null,"calories":300})",
       R"(parsed food schema: json: unknown field "calories")"},
      {"unknown key is metadata", "food",
       R"({"meal_type":"lunch","items":[],"water_ml":null,"notes":null,)"
       R"("unknown":[{"code":"amount","question":"How much?"}]})",
       ""},
      {"extra key inside an item", "food",
       R"({"meal_type":"lunch","items":[{"name":"soup","amount":null,"brand":"x"}],)"
       R"("water_ml":null,"notes":null})",
       R"(parsed food schema: json: unknown field "brand")"},
      // Only the top level carries metadata.
      {"unknown key inside an item", "food",
       R"({"meal_type":"lunch","items":[{"name":"soup","amount":null,"unknown":[]}],)"
       R"("water_ml":null,"notes":null})",
       R"(parsed food schema: json: unknown field "unknown")"},
      {"missing notes", "food", R"({"meal_type":"lunch","items":[],"water_ml":null})",
       R"(parsed food is missing "notes")"},
      {"first missing field in table order", "food", R"({"notes":null,"meal_type":"lunch"})",
       R"(parsed food is missing "items")"},
      {"null payload has no fields", "food", "null", R"(parsed food is missing "meal_type")"},
      // The shape matches keys regardless of case, the presence check does not.
      {"key in other case", "food",
       R"({"Meal_Type":"lunch","items":[],"water_ml":null,"notes":null})",
       R"(parsed food is missing "meal_type")"},
      {"meal type with a capital", "food",
       R"({"meal_type":"Lunch","items":[],"water_ml":null,"notes":null})",
       "invalid food meal_type"},
      {"null meal type passes the shape, not the rule", "food",
       R"({"meal_type":null,"items":[],"water_ml":null,"notes":null})", "invalid food meal_type"},
      {"water as text", "food", R"({"meal_type":"lunch","items":[],"water_ml":"200","notes":null})",
       R"(parsed food schema: json: cannot decode string into field "water_ml" of type double)"},
      {"items not a list", "food",
       R"({"meal_type":"lunch","items":{},"water_ml":null,"notes":null})",
       R"(parsed food schema: json: cannot decode object into field "items" of type list)"},
      {"not an object", "food", "[1]", "json: cannot decode array into object"},
      {"not exactly a category", "Food", kLunch, R"(unsupported journal category "Food")"},

      {"activity", "activity",
       R"({"type":"walk","duration_min":30,"intensity":"medium","steps":4000,"notes":null})", ""},
      {"activity nulls", "activity",
       R"({"type":null,"duration_min":null,"intensity":null,"steps":null,"notes":null})", ""},
      {"activity intensity", "activity",
       R"({"type":"walk","duration_min":30,"intensity":"extreme","steps":null,"notes":null})",
       "invalid activity intensity"},

      {"severity 10", "well_being",
       R"({"symptoms":["headache"],"mood":"ok","severity":10,"sleep_quality":"good","notes":null})",
       ""},
      {"severity null", "well_being",
       R"({"symptoms":[],"mood":null,"severity":null,"sleep_quality":null,"notes":null})", ""},
      {"severity 0", "well_being",
       R"({"symptoms":[],"mood":null,"severity":0,"sleep_quality":null,"notes":null})",
       "severity must be between 1 and 10"},
      {"severity 10.5", "well_being",
       R"({"symptoms":[],"mood":null,"severity":10.5,"sleep_quality":null,"notes":null})",
       "severity must be between 1 and 10"},
      {"sleep quality checked before severity", "well_being",
       R"({"symptoms":[],"mood":null,"severity":0,"sleep_quality":"Good","notes":null})",
       "invalid sleep_quality"},
      {"symptom not text", "well_being",
       R"({"symptoms":[3],"mood":null,"severity":null,"sleep_quality":null,"notes":null})",
       R"(parsed well_being schema: json: cannot decode number 3 into field "symptoms[0]" of type string)"},

      {"no readings", "measurements", R"({"readings":[],"notes":null})", ""},
      {"null readings", "measurements", R"({"readings":null,"notes":null})", ""},
      {"readings", "measurements",
       R"({"readings":[{"metric":"weight","value":72.5,"unit":"kg"},)"
       R"({"metric":"heart_rate","value":64,"unit":"bpm"}],"notes":"morning"})",
       ""},
      {"metric bmi", "measurements",
       R"({"readings":[{"metric":"weight","value":72.5,"unit":"kg"},)"
       R"({"metric":"bmi","value":22,"unit":""}],"notes":null})",
       "invalid measurement metric"},
      {"null reading", "measurements", R"({"readings":[null],"notes":null})",
       "invalid measurement metric"},
      {"null metric", "measurements",
       R"({"readings":[{"metric":null,"value":1,"unit":"kg"}],"notes":null})",
       "invalid measurement metric"},
      {"extra key inside a reading", "measurements",
       R"({"readings":[{"metric":"weight","value":72,"unit":"kg","at":"9:00"}],"notes":null})",
       R"(parsed measurements schema: json: unknown field "at")"},

      {"lab result", "lab_results",
       R"({"test_name":"HbA1c","value":5.4,"unit":"%","reference_range":"4-6","flag":"normal"})",
       ""},
      {"lab value as text", "lab_results",
       R"({"test_name":"HbA1c","value":"5.4","unit":"%","reference_range":null,"flag":null})",
       R"(parsed lab_results schema: json: cannot decode string into field "value" of type double)"},
      {"lab flag", "lab_results",
       R"({"test_name":"HbA1c","value":5.4,"unit":"%","reference_range":null,"flag":"HIGH"})",
       "invalid lab result flag"},

      {"medication", "medications",
       R"({"name":"aspirin","dose":"100 mg","taken":true,"notes":null})", ""},
      {"taken null leaves it empty", "medications",
       R"({"name":"aspirin","dose":null,"taken":null,"notes":null})", ""},
      {"taken as text", "medications",
       R"({"name":"aspirin","dose":null,"taken":"yes","notes":null})",
       R"(parsed medications schema: json: cannot decode string into field "taken" of type bool)"},

      {"event", "events",
       R"({"event_type":"vaccination","description":"flu shot","provider":null,"notes":null})", ""},
      {"event type", "events",
       R"({"event_type":"visit","description":"x","provider":null,"notes":null})",
       "invalid event_type"},
      {"null event type", "events",
       R"({"event_type":null,"description":"x","provider":null,"notes":null})",
       "invalid event_type"},
  };
  // The same Message helper turns success into "", so valid and invalid rows share one comparison.
  for (const PayloadCase& c : cases) {
    EXPECT_EQ(Message(validateParsed(c.category, c.payload)), c.error) << c.name;
  }
}

// The payload is truncated and the category is unknown; the message must not be the category
// error, which shows that parsing runs before the category lookup.
TEST(ValidateParsedTest, InvalidJsonFailsBeforeTheCategory) {
  const Status status = validateParsed("drink", R"({"meal_type":)");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message().find("unsupported"), std::string::npos)
      << status.error().message();
}

TEST(StripJournalMetadataTest, RemovesOnlyTheTopLevelUnknownKey) {
  struct Case {
    const char* raw;
    const char* stripped;
  };
  const std::vector<Case> cases = {
      {R"({"b":1.50, "unknown":[{"code":"c","question":"q"}], "a":{"unknown":1e2}})",
       R"({"b":1.50,"a":{"unknown":1e2}})"},
      {R"({"unknown":[]})", "{}"},
      {R"({"Unknown":true})", R"({"Unknown":true})"},
      {R"({"a":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"note":"<b>"})", R"({"note":"\u003cb\u003e"})"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    auto stripped = stripJournalMetadata(c.raw);
    ASSERT_TRUE(stripped) << c.raw << ": " << stripped.error().message();
    EXPECT_EQ(*stripped, c.stripped) << c.raw;
  }
  // A top-level null passes through unchanged, but an array, empty input and input with a second
  // document after the first are all refused.
  auto array = stripJournalMetadata("[]");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message(), "json: cannot decode array into object");
  EXPECT_FALSE(stripJournalMetadata(""));
  EXPECT_FALSE(stripJournalMetadata("{} {}"));
}

// Only a JSON string whose decoded value exactly equals a choice matches. Surrounding white space
// and escapes are accepted, while a different case, null, a number, an array, empty input and an
// unterminated string are not.
TEST(OneOfStringTest, ExactStringsOnly) {
  struct Case {
    const char* raw;
    bool want;
  };
  const std::vector<Case> cases = {
      {R"("low")", true},      {R"( "high" )", true}, {R"("Low")", false},
      {R"("lo\u0077")", true}, {"null", false},       {"1", false},
      {R"(["low"])", false},   {"", false},           {R"("low)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OneOfString(c.raw, {"low", "high"}), c.want) << c.raw;
  }
}

// IsCategory compares names exactly, while ValidateStorageCategory trims white space first and
// quotes the trimmed name in its error. ExtractionCategories lists Categories in the same order
// and ends with "none", which both checks refuse.
TEST(CategoriesTest, StorageCategoryIsTrimmedButPayloadCategoryIsExact) {
  EXPECT_TRUE(IsCategory("well_being"));
  EXPECT_FALSE(IsCategory("none"));
  EXPECT_FALSE(IsCategory("Food"));
  EXPECT_FALSE(IsCategory(" food"));
  EXPECT_EQ(ExtractionCategories.back(), "none");
  for (std::size_t i = 0; i < Categories.size(); ++i) {
    EXPECT_EQ(ExtractionCategories[i], Categories[i]);
  }

  EXPECT_TRUE(ValidateStorageCategory(" lab_results\n"));
  EXPECT_EQ(Message(ValidateStorageCategory("none")), R"(unsupported journal category "none")");
  EXPECT_EQ(Message(ValidateStorageCategory("  drink\t")),
            R"(unsupported journal category "drink")");
  EXPECT_EQ(Message(ValidateStorageCategory("Food")), R"(unsupported journal category "Food")");
}

struct ExtractionCase {
  const char* name;
  const char* lang;
  const char* category;
  const char* parsed;
  const char* error;
};

// ValidateExtraction checks lang first and then that parsed is valid JSON. For category none,
// parsed must be exactly {} once surrounding blanks are trimmed, so "{ }" fails. Otherwise the
// storage check trims the category while the payload check receives it unpadded. A capitalised or
// three-letter lang fails.
TEST(ValidateExtractionTest, Cases) {
  const std::vector<ExtractionCase> cases = {
      {"none", "ru", "none", "{}", ""},
      {"none with blanks around", "en", "none", " {}\n", ""},
      {"payload", "de", "food", kLunch, ""},
      {"capital lang", "RU", "none", "{}", "lang must be an ISO 639-1 code"},
      {"three letters", "rus", "none", "{}", "lang must be an ISO 639-1 code"},
      {"lang checked first", "", "drink", "", "lang must be an ISO 639-1 code"},
      {"empty payload", "en", "none", "", "parsed must be valid JSON"},
      {"broken payload", "en", "food", R"({"meal_type":)", "parsed must be valid JSON"},
      {"blank between braces", "en", "none", "{ }", "parsed must be empty for category none"},
      {"none with a payload", "en", "none", kLunch, "parsed must be empty for category none"},
      {"unknown category, trimmed", "en", " drink ", kLunch,
       R"(unsupported journal category "drink")"},
      // Storage accepts the padded name; the payload check does not.
      {"padded category", "en", " food ", kLunch, R"(unsupported journal category " food ")"},
      {"payload failure passes through", "en", "food",
       R"({"meal_type":"brunch","items":[],"water_ml":null,"notes":null})",
       "invalid food meal_type"},
  };
  for (const ExtractionCase& c : cases) {
    // Each case fills only lang, category and parsed text on a fresh Extraction.
    files::Extraction extraction;
    extraction.Lang = c.lang;
    extraction.Category = c.category;
    extraction.Parsed.text = c.parsed;
    EXPECT_EQ(Message(ValidateExtraction(extraction)), c.error) << c.name;
  }
}

// Builds an entry that passes ValidateEntry; every case below starts from a fresh copy of it and
// changes one or two fields.
files::JournalEntry ValidEntry() {
  files::JournalEntry entry;
  entry.EntryID = "0b6c1f0e-3f5a-4c1d-9a57-2f1e8d9c4b10";
  entry.SchemaVersion = "1.0";
  entry.Category = "food";
  entry.Timestamp = Time::Date(2025, 3, 1, 13, 5, 0, 0, Zone::Fixed(3 * 3600));
  entry.RawText = "Soup for lunch";
  entry.Lang = "en";
  entry.Parsed.text = kLunch;
  entry.ParserVersion = "gpt-5.6-luna/1";
  entry.Source = "user_text";
  return entry;
}

// ValidateEntry reports the first failure in this order: envelope (id, schema version, timestamp),
// raw text, source, then extraction. The two-field cases confirm the order by breaking an earlier
// and a later check together. A white-space-only id or raw text counts as blank, "1" is refused as
// a schema version, and source names are matched case-sensitively.
TEST(ValidateEntryTest, ChecksInOrder) {
  struct Case {
    const char* name;
    void (*change)(files::JournalEntry&);
    const char* error;
  };
  const std::vector<Case> cases = {
      {"valid", [](files::JournalEntry&) {}, ""},
      {"voice", [](files::JournalEntry& e) { e.Source = "voice"; }, ""},
      {"device sync", [](files::JournalEntry& e) { e.Source = "device_sync"; }, ""},
      {"blank id", [](files::JournalEntry& e) { e.EntryID = " \t"; },
       "entry envelope is incomplete"},
      {"schema version", [](files::JournalEntry& e) { e.SchemaVersion = "1"; },
       "entry envelope is incomplete"},
      {"zero time", [](files::JournalEntry& e) { e.Timestamp = Time::Zero(); },
       "entry envelope is incomplete"},
      {"envelope before raw text",
       [](files::JournalEntry& e) {
         e.SchemaVersion.clear();
         e.RawText.clear();
       },
       "entry envelope is incomplete"},
      {"blank raw text", [](files::JournalEntry& e) { e.RawText = " \n"; }, "raw_text is required"},
      {"other source", [](files::JournalEntry& e) { e.Source = "email"; },
       R"(unsupported source "email")"},
      {"source case", [](files::JournalEntry& e) { e.Source = "Voice"; },
       R"(unsupported source "Voice")"},
      {"source before extraction",
       [](files::JournalEntry& e) {
         e.Source.clear();
         e.Lang = "EN";
       },
       R"(unsupported source "")"},
      {"extraction", [](files::JournalEntry& e) { e.Lang = "EN"; },
       "lang must be an ISO 639-1 code"},
      {"category none is left to the extraction check",
       [](files::JournalEntry& e) {
         // Category none with an empty object is accepted here, so the entry check defers none to
         // the extraction check instead of refusing it as storage does.
         e.Category = "none";
         e.Parsed.text = "{}";
       },
       ""},
  };
  for (const Case& c : cases) {
    files::JournalEntry entry = ValidEntry();
    c.change(entry);
    EXPECT_EQ(Message(ValidateEntry(entry)), c.error) << c.name;
  }
}

}  // namespace
}  // namespace corvane::journal::intake
