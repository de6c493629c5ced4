/*
 * Checks how a follow-up correction is folded into a pending food entry.
 * MergePendingItemCorrection merges one corrected item into a payload's items list by name.
 * ApplyCorrectionToPendingAdd uses it to find the single pending add of the same category and day
 * and rewrite it in place. reconcileDraftRevision keeps the previous draft only when every
 * operation of a revision is such a correction, and otherwise takes the revision whole.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "journal/ledger/ledger_fixture.h"
#include "journal/manager/manager.h"
#include "support/temp_dir.h"

namespace corvane::journal::manager {
namespace {

// Names match after trimming and ignoring case, so " oatMeal " finds "Oatmeal ". The pending side
// must hold exactly one match, while on the correction side the first match wins (amount "2", not
// "3").
TEST(PendingItemCorrectionTest, MergesIntoExactlyOneNamedItem) {
  struct Case {
    const char* name;
    const char* original;
    const char* correction;
    const char* target;
    std::optional<std::string> merged;
  };
  // In the first case the matched item takes every corrected key but keeps kcal. Tea stays, toast
  // is not added, top-level keys are overwritten or added, and the output's keys come out sorted.
  const Case cases[] = {
      {"corrected keys win, other items and top-level keys kept or taken",
       R"({"items":[{"name":"Oatmeal ","amount":"1","kcal":150},{"name":"tea","amount":"1"}],"meal_type":"breakfast","notes":null})",
       R"({"items":[{"name":"toast","amount":"9"},{"name":"oatmeal","amount":"2"},{"name":"OATMEAL","amount":"3"}],"notes":"with milk","water_ml":200})",
       " oatMeal ",
       R"({"items":[{"amount":"2","kcal":150,"name":"oatmeal"},{"amount":"1","name":"tea"}],"meal_type":"breakfast","notes":"with milk","water_ml":200})"},
      {"a number name compares as printed", R"({"items":[{"name":2,"dose":"a"}]})",
       R"({"items":[{"name":"2","dose":"b"}]})", "2", R"({"items":[{"dose":"b","name":"2"}]})"},
      {"Cyrillic case", R"({"items":[{"name":"Каша"}]})", R"({"items":[{"name":"КАША","g":200}]})",
       "каша", R"({"items":[{"g":200,"name":"КАША"}]})"},
      {"two pending items of that name", R"({"items":[{"name":"egg"},{"name":"Egg"}]})",
       R"({"items":[{"name":"egg","amount":"2"}]})", "egg", std::nullopt},
      {"no pending item of that name", R"({"items":[{"name":"tea"},{"amount":"1"}]})",
       R"({"items":[{"name":"egg","amount":"2"}]})", "egg", std::nullopt},
      {"no corrected item of that name", R"({"items":[{"name":"egg"}]})",
       R"({"items":[{"name":"eggs"}]})", "egg", std::nullopt},
      {"correction without items", R"({"items":[{"name":"egg"}]})", R"({"notes":"x"})", "egg",
       std::nullopt},
      {"items that are not a list", R"({"items":{"name":"egg"}})", R"({"items":[{"name":"egg"}]})",
       "egg", std::nullopt},
      {"payload that is not an object", R"([{"name":"egg"}])", R"({"items":[{"name":"egg"}]})",
       "egg", std::nullopt},
      {"payload that is not JSON", "", R"({"items":[{"name":"egg"}]})", "egg", std::nullopt},
  };
  // Every failure case yields nullopt rather than the original text, and "eggs" shows there is no
  // plural or prefix matching.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MergePendingItemCorrection(c.original, c.correction, c.target), c.merged);
  }
}

// A correction applies only when it names a target item and exactly one add has the same category,
// compared case-sensitively, and the same date. Two undated operations count as the same day, but
// one undated and one dated do not. Adds whose payload lacks the item are not candidates, which is
// why a tea-only add beside the egg add still leaves one.
TEST(PendingItemCorrectionTest, AppliesToTheOnePendingAddOfThatCategoryAndDay) {
  // TargetReference is set only when an item is passed, which gives the "no target item" case an
  // empty reference.
  const auto op = [](const char* category, const char* action, std::optional<std::string> day,
                     const char* payload, std::optional<std::string> item = std::nullopt) {
    intake::ExtractedOperation o;
    o.Category = category;
    o.Action = action;
    o.ResolvedDate = std::move(day);
    o.Payload.text = payload;
    if (item)
      o.TargetReference = intake::TargetReference{category, std::nullopt, item, std::nullopt};
    return o;
  };
  const char* const one_egg = R"({"items":[{"name":"egg","amount":"1"}]})";
  const char* const two_eggs = R"({"items":[{"name":"egg","amount":"2"}]})";
  // A merged payload is re-encoded with sorted keys, so the changed operation is compared against
  // this form rather than two_eggs.
  const char* const two_eggs_sorted = R"({"items":[{"amount":"2","name":"egg"}]})";
  const std::string day = "2026-08-20";
  struct Case {
    const char* name;
    std::vector<intake::ExtractedOperation> operations;
    intake::ExtractedOperation correction;
    int applied_to;  // index of the changed operation, -1 for none
  };
  const Case cases[] = {
      {"same day",
       {op("food", "add", day, one_egg)},
       op("food", "correct", day, two_eggs, " egg "),
       0},
      {"both undated",
       {op("food", "add", std::nullopt, one_egg)},
       op("food", "correct", std::nullopt, two_eggs, "egg"),
       0},
      {"only one candidate holds the item",
       {op("food", "add", day, R"({"items":[{"name":"tea"}]})"), op("food", "add", day, one_egg)},
       op("food", "correct", day, two_eggs, "egg"),
       1},
      {"no target item",
       {op("food", "add", day, one_egg)},
       op("food", "correct", day, two_eggs),
       -1},
      {"other day",
       {op("food", "add", day, one_egg)},
       op("food", "correct", "2026-08-21", two_eggs, "egg"),
       -1},
      {"one side undated",
       {op("food", "add", std::nullopt, one_egg)},
       op("food", "correct", day, two_eggs, "egg"),
       -1},
      {"other category",
       {op("Food", "add", day, one_egg)},
       op("food", "correct", day, two_eggs, "egg"),
       -1},
      {"not an add",
       {op("food", "replace", day, one_egg)},
       op("food", "correct", day, two_eggs, "egg"),
       -1},
      {"two candidates",
       {op("food", "add", day, one_egg), op("food", "add", day, one_egg)},
       op("food", "correct", day, two_eggs, "egg"),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy is changed so that every operation can afterwards be compared with its original.
    std::vector<intake::ExtractedOperation> operations = c.operations;
    EXPECT_EQ(ApplyCorrectionToPendingAdd(operations, c.correction), c.applied_to >= 0);
    for (size_t i = 0; i < operations.size(); ++i) {
      // Operations not chosen must keep their exact text, including both equal adds when two
      // candidates make the call refuse.
      EXPECT_EQ(operations[i].Payload.text, static_cast<int>(i) == c.applied_to
                                                ? std::string(two_eggs_sorted)
                                                : c.operations[i].Payload.text);
    }
  }
}

// A revision is merged into the previous draft only if it is relevant, has operations, and each
// one is a correction that applies to the draft's pending add. Then the draft's add survives with
// every correction folded in, and Relevant becomes true even though the previous draft had false.
// Otherwise the revision replaces the draft whole, and Language, Summary and Ambiguities come from
// the revision either way.
TEST(PendingItemCorrectionTest, ReconcileKeepsTheDraftOnlyWhenEveryCorrectionApplies) {
  const auto op = [](const char* action, const char* payload, const char* item) {
    intake::ExtractedOperation o;
    o.Category = "food";
    o.Action = action;
    o.ResolvedDate = "2026-08-20";
    o.Payload.text = payload;
    o.TargetReference =
        intake::TargetReference{"food", std::nullopt, std::string(item), std::nullopt};
    return o;
  };
  intake::OperationExtraction previous;
  previous.Language = "ru";
  previous.Relevant = false;
  previous.Summary = "old";
  // The draft holds one add listing both egg and tea, so each of those corrections can find it.
  previous.Operations = {op("add", R"({"items":[{"name":"egg"},{"name":"tea"}]})", "")};

  const auto revision = [](bool relevant, std::vector<intake::ExtractedOperation> operations) {
    intake::OperationExtraction r;
    r.Language = "en";
    r.Relevant = relevant;
    r.Summary = "new";
    r.Ambiguities = std::vector<intake::Ambiguity>{{"amount", "How much?"}};
    r.Operations = std::move(operations);
    return r;
  };
  const intake::ExtractedOperation egg =
      op("correct", R"({"items":[{"name":"egg","g":50}]})", "egg");
  const intake::ExtractedOperation tea =
      op("correct", R"({"items":[{"name":"tea","ml":200}]})", "tea");
  // Coffee is not in the draft, so any revision containing this correction cannot be merged.
  const intake::ExtractedOperation coffee =
      op("correct", R"({"items":[{"name":"coffee"}]})", "coffee");

  struct Case {
    const char* name;
    intake::OperationExtraction revised;
    bool kept;
  };
  const Case cases[] = {
      {"two corrections, both applied", revision(true, {egg, tea}), true},
      {"one correction does not apply", revision(true, {egg, coffee}), false},
      {"not relevant", revision(false, {egg}), false},
      {"no operations", revision(true, {}), false},
      {"a correction and an add", revision(true, {egg, op("add", "{}", "")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const intake::OperationExtraction got = reconcileDraftRevision(previous, c.revised);
    EXPECT_EQ(got.Language, "en");
    EXPECT_EQ(got.Summary, "new");
    EXPECT_EQ(got.Ambiguities, c.revised.Ambiguities);
    if (c.kept) {
      EXPECT_TRUE(got.Relevant);
      ASSERT_EQ(got.Operations.size(), 1u);
      EXPECT_EQ(got.Operations[0].Action, "add");
      EXPECT_EQ(got.Operations[0].Payload.text,
                R"({"items":[{"g":50,"name":"egg"},{"ml":200,"name":"tea"}]})");
    } else {
      // Comparing JSON encodings checks every field of the result against the revision at once.
      EXPECT_EQ(json::Encode(got.ToJson()), json::Encode(c.revised.ToJson()));
    }
  }
}

}  // namespace
}  // namespace corvane::journal::manager
