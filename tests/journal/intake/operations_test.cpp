/*
 * Checks the OperationExtraction record's JSON round trip. DecodeStrict fills it from a model
 * answer and rejects unknown keys at every nesting level. ToJson writes every field back in record
 * order, with null for absent optional values. Further tests pin down the three states of the
 * ambiguity list and the exact set of actions IsOperationType accepts.
 */
#include "journal/intake/operations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane::journal::intake {
namespace {

// A model answer with every field set, keys in record order, compact.
constexpr const char* kFullAnswer =
    R"({"language":"ru","relevant":true,"operations":[)"
    R"({"category":"food","action":"replace","date_expression":"вчера","resolved_date":"2026-08-22",)"
    R"("destination_date":null,"target_reference":{"category":"food","date":"2026-08-22",)"
    R"("item":"овсянка","meal_type":null},"payload":{"meal_type":"breakfast","items":)"
    R"([{"name":"овсянка","amount":"250 g"}],"water_ml":null,"notes":null},"confidence":0.85},)"
    R"({"category":"medications","action":"move","date_expression":"вчера","resolved_date":null,)"
    R"("destination_date":"2026-08-21","target_reference":null,"payload":{"name":"Ozempic",)"
    R"("dose":"0.5 mg","taken":true,"notes":null},"confidence":1}],)"
    R"("summary":"Заменена порция овсянки","ambiguities":[{"code":"dose","question":"Какая доза?"}]})";

// kFullAnswer is compact and already in record order, so re-encoding must reproduce it byte for
// byte.
TEST(OperationExtractionTest, DecodesStrictlyAndEncodesBackInKeyOrder) {
  OperationExtraction extraction;
  const Status decoded = json::DecodeStrict(kFullAnswer, &extraction);
  ASSERT_TRUE(decoded) << decoded.error().message();

  EXPECT_EQ(extraction.Language, "ru");
  EXPECT_TRUE(extraction.Relevant);
  ASSERT_EQ(extraction.Operations.size(), 2u);
  const ExtractedOperation& replace = extraction.Operations[0];
  EXPECT_EQ(replace.Action, kOperationReplace);
  EXPECT_EQ(replace.ResolvedDate, "2026-08-22");
  // A null in the answer decodes to an empty optional, not to an empty string.
  EXPECT_FALSE(replace.DestinationDate.has_value());
  ASSERT_TRUE(replace.TargetReference.has_value());
  EXPECT_EQ(replace.TargetReference->Item, "овсянка");
  EXPECT_FALSE(replace.TargetReference->MealType.has_value());
  EXPECT_DOUBLE_EQ(replace.Confidence, 0.85);
  const ExtractedOperation& move = extraction.Operations[1];
  EXPECT_FALSE(move.ResolvedDate.has_value());
  EXPECT_EQ(move.DestinationDate, "2026-08-21");
  EXPECT_FALSE(move.TargetReference.has_value());
  // The payload is kept as raw text, in the key order it arrived in.
  EXPECT_EQ(move.Payload.text, R"({"name":"Ozempic","dose":"0.5 mg","taken":true,"notes":null})");
  ASSERT_TRUE(extraction.Ambiguities.has_value());
  EXPECT_EQ(*extraction.Ambiguities, (std::vector<Ambiguity>{{"dose", "Какая доза?"}}));

  EXPECT_EQ(json::Encode(extraction.ToJson()), kFullAnswer);
}

TEST(OperationExtractionTest, UnknownKeysFailAtEveryDepth) {
  struct Case {
    const char* name;
    std::string answer;
    std::string key;
  };
  // This prefix opens one operation object. Each case appends the remaining keys and closes the
  // brackets.
  const std::string op_head =
      R"({"language":"ru","relevant":true,"summary":"","ambiguities":[],"operations":[{)";
  // Several cases leave out required-looking keys. Absent keys are not errors here; the decode
  // fails only on the unknown key.
  const std::vector<Case> cases = {
      {"top level", R"({"language":"ru","relevant":false,"mood":"ok"})", "mood"},
      {"operation", op_head + R"("category":"food","id":"x"}]})", "id"},
      {"target", op_head + R"("target_reference":{"category":"food","entry_id":"e1"}}]})",
       "entry_id"},
      {"ambiguity", R"({"ambiguities":[{"code":"c","question":"q","hint":"h"}]})", "hint"},
  };
  for (const Case& c : cases) {
    OperationExtraction extraction;
    const Status decoded = json::DecodeStrict(c.answer, &extraction);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().message(), "json: unknown field \"" + c.key + "\"") << c.name;
  }
}

TEST(OperationExtractionTest, AbsentAmbiguityListDiffersFromEmptyOne) {
  struct Case {
    const char* answer;
    std::optional<std::size_t> count;  // nullopt: no list at all
    const char* encoded;
  };
  // A missing key and an explicit null both leave the optional empty and encode as null. An empty
  // array stays present with zero elements and encodes as [].
  const std::vector<Case> cases = {
      {R"({"language":"en"})", std::nullopt, "null"},
      {R"({"ambiguities":null})", std::nullopt, "null"},
      {R"({"ambiguities":[]})", 0, "[]"},
      {R"({"ambiguities":[{"code":"c","question":"q"}]})", 1, R"([{"code":"c","question":"q"}])"},
  };
  for (const Case& c : cases) {
    OperationExtraction extraction;
    ASSERT_TRUE(json::DecodeStrict(c.answer, &extraction)) << c.answer;
    ASSERT_EQ(extraction.Ambiguities.has_value(), c.count.has_value()) << c.answer;
    if (c.count) {
      EXPECT_EQ(extraction.Ambiguities->size(), *c.count) << c.answer;
    }
    EXPECT_EQ(json::Encode(extraction.ToJson()["ambiguities"]), c.encoded) << c.answer;
  }

  // A list of the wrong type is still an error.
  OperationExtraction extraction;
  EXPECT_FALSE(json::DecodeStrict(R"({"ambiguities":"none"})", &extraction));
}

TEST(OperationExtractionTest, EmptyRecordEncodesEveryKey) {
  OperationExtraction extraction;
  // A default operation encodes every key: optional fields and the payload as null, and confidence
  // as 0.
  extraction.Operations.push_back(ExtractedOperation{});
  EXPECT_EQ(json::Encode(extraction.ToJson()),
            R"({"language":"","relevant":false,"operations":[{"category":"","action":"",)"
            R"("date_expression":"","resolved_date":null,"destination_date":null,)"
            R"("target_reference":null,"payload":null,"confidence":0}],"summary":"",)"
            R"("ambiguities":null})");
}

TEST(OperationTypeTest, OnlyTheFiveExactActions) {
  // Matching is exact and case-sensitive, with no trimming. "Add" and " add" are rejected below,
  // as are unknown words.
  for (std::string_view action : {"add", "replace", "correct", "cancel", "move"}) {
    EXPECT_TRUE(IsOperationType(action)) << action;
  }
  for (std::string_view action : {"update", "Add", " add", "", "delete"}) {
    EXPECT_FALSE(IsOperationType(action)) << action;
  }
}

}  // namespace
}  // namespace corvane::journal::intake
