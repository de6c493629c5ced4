/*
 * Checks how the extractor validates a model's structured answer once the provider has returned
 * it, and how it reports provider replies that carry no usable answer. Each table case starts from
 * the fixture's valid OperationAnswer and edits it in place. It serves the result through a
 * loopback provider that gives that reply to every request, then runs ExtractOperations against
 * the fixed reference time. On failure it compares the error message. On success it compares the
 * single operation's resolved day, category and destination, plus the summary.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "journal/intake/categories.h"
#include "journal/intake/extraction_prompts.h"
#include "journal/intake/openai_extractor.h"
#include "journal/intake/openai_extractor_fixture.h"
#include "journal/intake/response_schemas.h"
#include "journal/intake/schemas.h"
#include "support/scoped_env.h"

namespace corvane::journal::intake {
namespace {

TEST_F(OpenAIExtractorTest, ModelAnswersAreCheckedLocally) {
  // One table row. The unedited answer succeeds with day 2026-08-23, because its "сегодня утром"
  // (this morning) resolves against Reference(), 23 August. That is why most success rows list
  // that day.
  struct Case {
    const char* name;
    // Changes OperationAnswer(); op is its first operation.
    std::function<void(Ordered& answer, Ordered& op)> edit;
    std::string error;               // empty: success
    std::optional<std::string> day;  // the operation's resolved day on success
    std::string category = "food";   // its category on success
    // Success rows expect no destination unless a move row sets one.
    std::optional<std::string> destination = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"valid", [](Ordered&, Ordered&) {}, "", "2026-08-23"},
      {"irrelevant with operations", [](Ordered& a, Ordered&) { a["relevant"] = false; },
       "irrelevant input returned journal operations", std::nullopt},
      {"relevant without operations",
       [](Ordered& a, Ordered&) { a["operations"] = Ordered::array(); },
       "relevant journal input returned no operations", std::nullopt},
      {"no language", [](Ordered& a, Ordered&) { a["language"] = ""; },
       "journal operation language is required", std::nullopt},
      {"unknown category", [](Ordered&, Ordered& op) { op["category"] = "sleep"; },
       "unsupported journal category \"sleep\"", std::nullopt},
      {"update action", [](Ordered&, Ordered& op) { op["action"] = "update"; },
       "unsupported journal operation \"update\"", std::nullopt},
      {"confidence 1.2", [](Ordered&, Ordered& op) { op["confidence"] = 1.2; },
       "operation confidence outside 0..1", std::nullopt},
      {"confidence -0.01", [](Ordered&, Ordered& op) { op["confidence"] = -0.01; },
       "operation confidence outside 0..1", std::nullopt},
      {"confidence 0", [](Ordered&, Ordered& op) { op["confidence"] = 0; }, "", "2026-08-23"},
      {"confidence 1", [](Ordered&, Ordered& op) { op["confidence"] = 1; }, "", "2026-08-23"},
      {"unresolvable day keeps null",
       [](Ordered&, Ordered& op) { op["date_expression"] = "21 August"; }, "", std::nullopt},
      {"unresolvable day still has its payload checked",
       [](Ordered&, Ordered& op) {
         // This expression yields no day, so resolved_date stays null. The payload is still
         // checked against the food schema, which rejects the unknown key "calories". A null day
         // therefore does not skip payload validation.
         op["date_expression"] = "in the morning-ish";
         op["payload"] = {{"calories", 420}};
       },
       "parsed food schema: json: unknown field \"calories\"", std::nullopt},
      {"category in blanks is stored trimmed",
       [](Ordered&, Ordered& op) { op["category"] = " food"; }, "", "2026-08-23", "food"},
      {"move destination read as a past calendar day",
       [](Ordered&, Ordered& op) {
         // A move whose destination is a real calendar day keeps it, even though 21 August lies
         // two days before the reference day.
         op["action"] = "move";
         op["destination_date"] = "2026-08-21";
       },
       "", "2026-08-23", "food", "2026-08-21"},
      {"move destination that is no calendar day",
       [](Ordered&, Ordered& op) {
         // 30 February is no calendar day, so the move is rejected and the value is quoted. A move
         // with no destination quotes an empty string instead.
         op["action"] = "move";
         op["destination_date"] = "2026-02-30";
       },
       "invalid move destination date \"2026-02-30\"", std::nullopt},
      {"move without destination", [](Ordered&, Ordered& op) { op["action"] = "move"; },
       "invalid move destination date \"\"", std::nullopt},
      {"a destination on anything but a move is dropped",
       [](Ordered&, Ordered& op) { op["destination_date"] = "2026-02-30"; }, "", "2026-08-23",
       "food", std::nullopt},
      {"local day overrides the model's",
       [](Ordered&, Ordered& op) {
         // "вчера" (yesterday) is resolved locally from the 23 August reference to 2026-08-22. The
         // model's own resolved_date of 2026-08-01 is discarded.
         op["date_expression"] = "вчера";
         op["resolved_date"] = "2026-08-01";
       },
       "", "2026-08-22"},
      {"missing payload", [](Ordered&, Ordered& op) { op.erase("payload"); },
       "operation payload is invalid JSON", std::nullopt},
      {"payload breaks its category's rules",
       [](Ordered&, Ordered& op) { op["payload"]["meal_type"] = "brunch"; },
       "invalid food meal_type", std::nullopt},
      {"extra top-level key", [](Ordered& a, Ordered&) { a["mood"] = "good"; },
       "decode structured journal operations: json: unknown field \"mood\"", std::nullopt},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh answer for each case, so one row's edits never reach the next.
    Ordered answer = OperationAnswer();
    // The second argument refers to operations[0] inside the same answer, so edits made through op
    // are present when the answer is dumped.
    c.edit(answer, answer["operations"][0]);
    // Each case starts its own loopback server, which replaces the fixture's server_.
    OpenAIExtractor extractor = ExtractorAnswering(ChatReply(answer.dump()));
    auto extraction =
        extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    if (!c.error.empty()) {
      ASSERT_FALSE(extraction);
      ExpectError(extraction.error(), c.error, /*prefix=*/false);
      continue;
    }
    ASSERT_TRUE(extraction) << extraction.error().message();
    // The base answer has one operation and no success row adds one, so exactly one must come
    // back.
    ASSERT_EQ(extraction->Operations.size(), 1u);
    EXPECT_EQ(extraction->Operations[0].ResolvedDate, c.day);
    EXPECT_EQ(extraction->Operations[0].Category, c.category);
    EXPECT_EQ(extraction->Operations[0].DestinationDate, c.destination);
    // The summary from the answer comes through unchanged on every success row.
    EXPECT_EQ(extraction->Summary, "Добавлен завтрак: овсянка 200 г");
  }
}

// Unlike the table's "irrelevant with operations" row, relevant=false together with an empty
// operations list is accepted, and Relevant is reported as false.
TEST_F(OpenAIExtractorTest, IrrelevantAnswerWithoutOperationsPasses) {
  Ordered answer = OperationAnswer();
  answer["relevant"] = false;
  answer["operations"] = Ordered::array();
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(answer.dump()));
  auto extraction =
      extractor.ExtractOperations(Context::Background(), "Что такое ферритин?", Reference(), "");
  ASSERT_TRUE(extraction) << extraction.error().message();
  EXPECT_FALSE(extraction->Relevant);
  EXPECT_TRUE(extraction->Operations.empty());
}

TEST_F(OpenAIExtractorTest, ProviderRepliesThatCarryNoAnswer) {
  struct Case {
    const char* name;
    FakeResponse reply;
    std::string error;
    bool prefix;
  };
  // Bodies that cannot be decoded (an HTML page, or content that is a plain sentence) fail in the
  // decoder. The decoder's cause is appended, so those rows match by prefix. The envelope failures
  // give a fixed message.
  const std::vector<Case> cases = {
      {"429 with a JSON error",
       Reply(429, R"({"error":{"message":"Rate limit reached","type":"requests"}})"),
       "journal operation extraction failed", false},
      {"error object with status 200", Reply(200, R"({"error":{"message":"overloaded"}})"),
       "journal operation extraction failed", false},
      {"no choices", Reply(200, R"({"choices":[]})"), "journal operation extraction failed", false},
      {"502 with an HTML page", Reply(502, "<html><body>Bad Gateway</body></html>", "text/html"),
       "decode journal operation response: ", true},
      {"content that is not JSON", ChatReply("Sure! Here is the journal."),
       "decode structured journal operations: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server hands c.reply to every request, including any repeated one. A 429 here therefore
    // never turns into an answer.
    OpenAIExtractor extractor = ExtractorAnswering(c.reply);
    auto extraction =
        extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    ASSERT_FALSE(extraction);
    ExpectError(extraction.error(), c.error, c.prefix);
  }
}

}  // namespace
}  // namespace corvane::journal::intake
