/*
 * Tests MergeCorrectionPayload, which folds a correction object into a stored payload, and
 * targetMatches and targetMealMatches, which decide whether a stored payload is the one a
 * TargetReference names. The merge output has object keys sorted at every level, so the expected
 * strings are written in sorted order.
 */
#include "journal/ledger/correction_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "journal/ledger/target_resolution.h"

namespace corvane::journal::ledger {
namespace {

struct MergeCase {
  const char* name;
  const char* stored;
  const char* correction;
  const char* merged;
};

// The cases pin the merge rules. A null correction value keeps the stored one, and items are
// matched by trimmed, case-insensitive name and updated in place. A lone stored item takes a lone
// correction whatever its name, unmatched names are appended, and an empty list clears the items.
// A given meal type or item amount removes the "unknown" questions whose codes concern it, case
// ignored, and the key is dropped once none remain.
TEST(MergeCorrectionPayloadTest, Cases) {
  const MergeCase cases[] = {
      {"item updated by name, others kept",
       R"({"meal_type":"breakfast","items":[{"name":"eggs","amount":"1"},{"name":"toast","amount":"1"}]})",
       R"({"items":[{"name":" Eggs ","amount":"2"}]})",
       R"({"items":[{"amount":"2","name":" Eggs "},{"amount":"1","name":"toast"}],"meal_type":"breakfast"})"},
      {"single item takes the single correction, name and all",
       R"({"items":[{"name":"omelette","amount":"1"}]})",
       R"({"items":[{"name":"Eggs","amount":"2"}]})",
       R"({"items":[{"amount":"2","name":"Eggs"}]})"},
      {"new name on a two-item list is appended",
       R"({"items":[{"name":"eggs","amount":"1"},{"name":"toast","amount":"1"}]})",
       R"({"items":[{"name":"coffee","amount":"1 cup"}]})",
       R"({"items":[{"amount":"1","name":"eggs"},{"amount":"1","name":"toast"},{"amount":"1 cup","name":"coffee"}]})"},
      {"null members of an item keep the stored ones",
       R"({"items":[{"name":"яйца","amount":"1"}]})",
       R"({"items":[{"name":"ЯЙЦА","amount":null}]})",
       R"({"items":[{"amount":"1","name":"ЯЙЦА"}]})"},
      {"empty correction list empties the items", R"({"items":[{"name":"eggs","amount":"1"}]})",
       R"({"items":[]})", R"({"items":[]})"},
      {"stored without items takes the correction's", R"({"notes":"x"})",
       R"({"items":[{"name":"tea"}]})", R"({"items":[{"name":"tea"}],"notes":"x"})"},
      {"null value leaves the field", R"({"notes":"late","water_ml":200})",
       R"({"notes":null,"water_ml":300})", R"({"notes":"late","water_ml":300})"},
      {"meal type answers its questions",
       R"({"unknown":[{"code":"missing_meal_type","question":"Which meal?"},{"code":" Amount_Eggs ","question":"How many?"}]})",
       R"({"meal_type":"lunch"})",
       R"({"meal_type":"lunch","unknown":[{"code":" Amount_Eggs ","question":"How many?"}]})"},
      {"an amount answers amount and portion, nothing left removes the key",
       R"({"items":[{"name":"eggs","amount":null}],"unknown":[{"code":"eggs_amount"},{"code":"PORTION"}]})",
       R"({"items":[{"name":"eggs","amount":"2"}]})",
       R"({"items":[{"amount":"2","name":"eggs"}]})"},
      {"nothing answered keeps every question", R"({"unknown":[{"code":"meal_type"},"odd"]})",
       R"({"notes":"x"})", R"({"notes":"x","unknown":[{"code":"meal_type"},"odd"]})"},
      {"nested objects come out sorted", R"({"b":{"z":1,"a":2}})", R"({"a":true})",
       R"({"a":true,"b":{"a":2,"z":1}})"},
  };
  for (const MergeCase& c : cases) {
    auto merged = MergeCorrectionPayload(c.stored, c.correction);
    ASSERT_TRUE(merged) << c.name << ": " << merged.error().message();
    EXPECT_EQ(*merged, c.merged) << c.name;
  }
}

// Both inputs must parse as JSON objects; an array, null, truncated input or empty input fails.
TEST(MergeCorrectionPayloadTest, NonObjectsFail) {
  for (auto [stored, correction] : {std::pair{"[1]", "{}"}, std::pair{"{}", "null"},
                                    std::pair{"{", "{}"}, std::pair{"{}", ""}}) {
    EXPECT_FALSE(MergeCorrectionPayload(stored, correction)) << stored << " + " << correction;
  }
}

// targetMatches needs every named part to match, while targetMealMatches looks only at the meal
// type, so a missing item fails the first and not the second. Names are trimmed and compared
// without case, blank names count as absent, and an absent reference matches any payload, even a
// non-object. Non-object entries in items are skipped.
TEST(TargetMatchesTest, Cases) {
  const std::string breakfast =
      R"({"meal_type":"Breakfast","items":[{"name":" Coffee "},"x",{"amount":"1"}]})";
  // Builds a food reference; nullopt leaves that part unset.
  auto ref = [](std::optional<std::string> meal, std::optional<std::string> item) {
    intake::TargetReference r;
    r.Category = "food";
    r.MealType = std::move(meal);
    r.Item = std::move(item);
    return std::optional<intake::TargetReference>(std::move(r));
  };
  struct Case {
    const char* name;
    std::string payload;
    std::optional<intake::TargetReference> reference;
    bool matches;
    bool meal_matches;
  };
  const Case cases[] = {
      {"no reference", "[]", std::nullopt, true, true},
      {"payload not an object", "[]", ref("breakfast", std::nullopt), false, false},
      {"meal type, case ignored", breakfast, ref("BREAKFAST", std::nullopt), true, true},
      {"other meal type", breakfast, ref("lunch", std::nullopt), false, false},
      {"no meal_type in payload", R"({"items":[]})", ref("lunch", std::nullopt), false, false},
      {"item trimmed, case ignored", breakfast, ref("breakfast", "coffee "), true, true},
      {"item missing, meal still matches", breakfast, ref("breakfast", "tea"), false, true},
      {"item without meal type", breakfast, ref(std::nullopt, "COFFEE"), true, true},
      {"blank names name nothing", R"({"x":1})", ref(" ", ""), true, true},
      {"items not an array", R"({"items":{"name":"coffee"}})", ref(std::nullopt, "coffee"), false,
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(targetMatches(c.payload, c.reference), c.matches) << c.name;
    EXPECT_EQ(targetMealMatches(c.payload, c.reference), c.meal_matches) << c.name;
  }
}

}  // namespace
}  // namespace corvane::journal::ledger
