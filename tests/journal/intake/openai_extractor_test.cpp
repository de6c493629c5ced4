/*
 * Checks the HTTP requests the extractor sends from both entry points, ExtractOperations
 * (operations against a reference time and journal candidates) and Extract (single-entry
 * classification). It also checks how the extractor reacts to configuration, cancellation, timeout
 * and busy replies. Most tests read the requests recorded by the fixture's server and compare
 * method, path, headers and the JSON body, including key order and the schema placed in
 * response_format. The others alter the options or the context and compare the resulting error
 * messages.
 */
#include "journal/intake/openai_extractor.h"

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
#include "journal/intake/openai_extractor_fixture.h"
#include "journal/intake/response_schemas.h"
#include "journal/intake/schemas.h"
#include "support/scoped_env.h"

namespace corvane::journal::intake {
namespace {

// The fourth argument is the candidate text that is copied verbatim into the user message.
TEST_F(OpenAIExtractorTest, OperationRequestAsReceived) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  auto extraction =
      extractor.ExtractOperations(Context::Background(), "Съел овсянку 200 г на завтрак",
                                  Reference(), "2026-08-22 food breakfast: oatmeal 100 g");
  ASSERT_TRUE(extraction) << extraction.error().message();

  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kKey);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");

  const Ordered body = Ordered::parse(requests[0].body);
  // KeysOf follows insertion order, so this also fixes the order of the body's keys.
  EXPECT_EQ(KeysOf(body), (std::vector<std::string>{"model", "messages", "response_format"}));
  EXPECT_EQ(body["model"], "gpt-journal-test");
  ASSERT_EQ(body["messages"].size(), 2u);
  // The system prompt is built from the reference time, so it matches only when the same
  // Reference() is given.
  EXPECT_EQ(body["messages"][0],
            (Ordered{{"role", "system"}, {"content", operationSystemPrompt(Reference())}}));
  // Layout: a header line, the candidates, a blank line, the "Patient input:" header, then the
  // text as given.
  EXPECT_EQ(body["messages"][1], (Ordered{{"role", "user"},
                                          {"content",
                                           "Effective journal candidates (may be empty):\n"
                                           "2026-08-22 food breakfast: oatmeal 100 g\n\n"
                                           "Patient input:\nСъел овсянку 200 г на завтрак"}}));

  const Ordered& format = body["response_format"];
  EXPECT_EQ(KeysOf(format), (std::vector<std::string>{"type", "json_schema"}));
  EXPECT_EQ(format["type"], "json_schema");
  EXPECT_EQ(KeysOf(format["json_schema"]), (std::vector<std::string>{"name", "strict", "schema"}));
  EXPECT_EQ(format["json_schema"]["name"], "journal_operation_extraction");
  EXPECT_EQ(format["json_schema"]["strict"], true);
  auto schema = operationResponseSchema();
  ASSERT_TRUE(schema) << schema.error().message();
  // Both sides are parsed JSON, so the comparison is structural rather than textual.
  EXPECT_EQ(format["json_schema"]["schema"], Ordered::parse(json::Encode(*schema)));
}

// With empty candidates the layout is kept: header + "\n" + "" + "\n\n" gives the three newlines
// before "Patient input:".
TEST_F(OpenAIExtractorTest, EmptyContextKeepsUserTextLayout) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  ASSERT_TRUE(extractor.ExtractOperations(Context::Background(), "Выпил воды", Reference(), ""));
  EXPECT_EQ(OnlyRequestBody()["messages"][1]["content"],
            "Effective journal candidates (may be empty):\n\n\nPatient input:\nВыпил воды");
}

// Two calls in a row on one extractor should reuse one connection, so the server counts two
// requests but one connection.
TEST_F(OpenAIExtractorTest, MessagesOneAfterAnotherShareAConnection) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  for (const char* message : {"Выпил воды", "Съел яблоко"}) {
    ASSERT_TRUE(extractor.ExtractOperations(Context::Background(), message, Reference(), ""));
  }
  EXPECT_EQ(server_->requests().size(), 2u);
  EXPECT_EQ(server_->Connections(), 1);
}

TEST_F(OpenAIExtractorTest, BlankModelFallsBackToDefault) {
  // The empty string and whitespace alone both count as blank, so each makes the extractor send
  // the default model name.
  for (const char* model : {"", "  \t"}) {
    // Each iteration starts a new server, so OnlyRequestBody sees only that iteration's single
    // request.
    OpenAIExtractorOptions options = OptionsAnswering(ChatReply(OperationAnswer().dump()));
    options.Model = model;
    OpenAIExtractor extractor(std::move(options));
    ASSERT_TRUE(extractor.ExtractOperations(Context::Background(), "Овсянка", Reference(), ""));
    EXPECT_EQ(OnlyRequestBody()["model"], "gpt-5.6-luna") << "model \"" << model << "\"";
  }
}

TEST_F(OpenAIExtractorTest, BusyServiceIsAskedAgain) {
  for (int busy : {429, 503}) {
    SCOPED_TRACE(busy);
    // Shared across the server's handler calls. fetch_add returns the old value, so only the first
    // request gets the busy status.
    auto replies = std::make_shared<std::atomic<int>>(0);
    const FakeResponse answer = ChatReply(OperationAnswer().dump());
    auto server = FakeServer::Start([replies, answer, busy](const FakeRequest&) {
      if (replies->fetch_add(1) == 0) return Reply(busy, R"({"error":{"message":"busy"}})");
      return answer;
    });
    ASSERT_TRUE(server) << server.error().message();
    // OptionsAnswering still starts the fixture's server, but the endpoint is redirected to the
    // counting server started above.
    OpenAIExtractorOptions options = OptionsAnswering(answer);
    options.Endpoint = (*server)->url() + "/v1/chat/completions";
    OpenAIExtractor extractor(std::move(options));
    auto extraction =
        extractor.ExtractOperations(Context::Background(), "Съел овсянку", Reference(), "");
    ASSERT_TRUE(extraction) << extraction.error().message();
    EXPECT_EQ(extraction->Operations.size(), 1u);
    // Two requests: the busy one and the repeat that succeeds.
    EXPECT_EQ((*server)->requests().size(), 2u);
  }
}

// Whether the key is empty or only whitespace, both entry points fail with the same message and
// send nothing.
TEST_F(OpenAIExtractorTest, BlankKeyFailsWithoutARequest) {
  for (const char* key : {"", " \t\n"}) {
    OpenAIExtractorOptions options = OptionsAnswering(ChatReply(OperationAnswer().dump()));
    options.APIKey = key;
    OpenAIExtractor extractor(std::move(options));
    auto operations = extractor.ExtractOperations(Context::Background(), "x", Reference(), "");
    ASSERT_FALSE(operations);
    EXPECT_EQ(operations.error().message(), "OPENAI_API_KEY is not configured");
    auto entry = extractor.Extract(Context::Background(), "x");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().message(), "OPENAI_API_KEY is not configured");
    EXPECT_TRUE(server_->requests().empty());
  }
}

TEST_F(OpenAIExtractorTest, TransportFailuresCarryTheirCause) {
  OpenAIExtractor extractor = ExtractorAnswering(ChatReply(OperationAnswer().dump()));
  // Cancelled before the call, so the failure comes from the context rather than from the server's
  // reply.
  const Context cancelled = Context::WithCancel(Context::Background());
  cancelled.Cancel();
  auto operations = extractor.ExtractOperations(cancelled, "x", Reference(), "");
  ASSERT_FALSE(operations);
  EXPECT_EQ(operations.error().message(), "journal operation extraction request: context canceled");
  auto entry = extractor.Extract(cancelled, "x");
  ASSERT_FALSE(entry);
  // The same cause is wrapped with a different prefix for each entry point.
  EXPECT_EQ(entry.error().message(), "journal extraction request: context canceled");
}

TEST_F(OpenAIExtractorTest, UsesTheGivenClient) {
  FakeResponse stalled = ChatReply(OperationAnswer().dump());
  // With the reply stalled, only the supplied client's 200 ms timeout ends the request. The
  // "client timeout exceeded" cause shows that options.HTTPClient was the client used.
  stalled.stall = true;
  OpenAIExtractorOptions options = OptionsAnswering(stalled);
  net::ClientOptions client;
  client.timeout = std::chrono::milliseconds(200);
  options.HTTPClient = std::make_shared<net::Client>(client);
  OpenAIExtractor extractor(std::move(options));
  auto operations = extractor.ExtractOperations(Context::Background(), "x", Reference(), "");
  ASSERT_FALSE(operations);
  EXPECT_EQ(operations.error().message(),
            "journal operation extraction request: context deadline exceeded (client timeout "
            "exceeded)");
}

// A classification answer has lang, category and parsed. Parsed.text keeps the payload as raw JSON
// text.
TEST_F(OpenAIExtractorTest, ClassificationRequestAsReceived) {
  OpenAIExtractor extractor = ExtractorAnswering(
      ChatReply(R"({"lang":"ru","category":"food","parsed":)" + FoodPayload().dump() + "}"));
  auto extraction = extractor.Extract(Context::Background(), "Съел овсянку");
  ASSERT_TRUE(extraction) << extraction.error().message();
  EXPECT_EQ(extraction->Lang, "ru");
  EXPECT_EQ(extraction->Category, "food");
  EXPECT_EQ(Ordered::parse(extraction->Parsed.text), FoodPayload());

  const std::vector<FakeRequest> requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kKey);
  const Ordered body = Ordered::parse(requests[0].body);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // Unlike the operation prompt, this system prompt takes no reference time.
  EXPECT_EQ(body["messages"][0]["content"], std::string(ClassificationPrompt()));
  // The user message is the raw input, without the candidates header used by ExtractOperations.
  EXPECT_EQ(body["messages"][1], (Ordered{{"role", "user"}, {"content", "Съел овсянку"}}));
  EXPECT_EQ(body["response_format"]["type"], "json_schema");
  EXPECT_EQ(body["response_format"]["json_schema"]["name"], "journal_entry_extraction");
  EXPECT_EQ(body["response_format"]["json_schema"]["strict"], true);
  auto schema = combinedResponseSchema();
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"],
            Ordered::parse(json::Encode(*schema)));
}

TEST_F(OpenAIExtractorTest, ClassificationFailures) {
  struct Case {
    const char* name;
    FakeResponse reply;
    std::string error;  // empty: success
    bool prefix;
  };
  // Error wording differs from ExtractOperations. Here an empty choices list has its own message,
  // and an upper-case language code such as "RU" is rejected.
  const std::vector<Case> cases = {
      {"none is accepted", ChatReply(R"({"lang":"en","category":"none","parsed":{}})"), "", false},
      {"bad status", Reply(500, R"({"error":{"message":"internal"}})"), "journal extraction failed",
       false},
      {"error object", Reply(200, R"({"error":{"message":"quota"},"choices":[]})"),
       "journal extraction failed", false},
      {"no choices", Reply(200, R"({"choices":[]})"), "journal extraction returned no choices",
       false},
      {"HTML page", Reply(502, "<html>Bad Gateway</html>", "text/html"),
       "decode journal extraction response: ", true},
      {"extra key", ChatReply(R"({"lang":"ru","category":"none","parsed":{},"note":"x"})"),
       "decode structured journal entry: json: unknown field \"note\"", false},
      {"upper-case language", ChatReply(R"({"lang":"RU","category":"none","parsed":{}})"),
       "lang must be an ISO 639-1 code", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenAIExtractor extractor = ExtractorAnswering(c.reply);
    auto extraction = extractor.Extract(Context::Background(), "Привет");
    // The success row only checks that extraction succeeded.
    if (c.error.empty()) {
      EXPECT_TRUE(extraction) << extraction.error().message();
      continue;
    }
    ASSERT_FALSE(extraction);
    ExpectError(extraction.error(), c.error, c.prefix);
  }
}

}  // namespace
}  // namespace corvane::journal::intake
