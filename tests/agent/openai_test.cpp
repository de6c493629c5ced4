#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/provider_error.h"
#include "agent/providers.h"
#include "agent/providers_fixture.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "net/client.h"
#include "support/error_text.h"
#include "support/scoped_env.h"

namespace corvane::agent {
namespace {

TEST(OpenAITest, TranslatesConversationIntoChatMessages) {
  auto server = StartAnswering(JsonResponse(
      200, R"({"choices":[{"message":{"content":"  A rash.  "}},{"message":{"content":"no"}}]})"));
  ASSERT_TRUE(server);
  const std::vector<Content> history = {
      Turn("user", {Part::FromText("What is this?"), Part::FromText(""),
                    Part::FromInlineData("IMAGE/PNG", "UE5H"),
                    Part::FromInlineData("audio/webm", "V0VCTQ==")}),
      Turn("model", {Part::FromText("Probably eczema.")}),
      Turn("user", {Part::FromInlineData("audio/webm", "V0VCTQ==")}),
  };

  auto answer = CallOpenAI(Context::Background(), EndpointsFor(server->url()), "openai-test-key",
                           " GPT-5.6-SOL ", "You are the attending physician.", history);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "  A rash.  ");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer openai-test-key");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(Ordered::parse(requests[0].body), Ordered::parse(R"({
    "model": " GPT-5.6-SOL ",
    "messages": [
      {"role": "system", "content": [{"type": "text", "text": "You are the attending physician."}]},
      {"role": "user", "content": [
        {"type": "text", "text": "What is this?"},
        {"type": "image_url", "image_url": {"url": "data:IMAGE/PNG;base64,UE5H"}}]},
      {"role": "assistant", "content": [{"type": "text", "text": "Probably eczema."}]}
    ],
    "reasoning_effort": "low"})"));
}

TEST(OpenAITest, ReasoningEffortOnlyForSol) {
  struct Case {
    const char* model;
    const char* effort;
  };
  const Case cases[] = {
      {"gpt-5.6-sol", "low"},   {"GPT-5.6-SOL", "low"}, {" gpt-5.6-Sol\n", "low"},
      {"gpt-5.6-sol-mini", ""}, {"gpt-5.6-luna", ""},   {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reasoningEffortForModel(c.model), c.effort) << "model: \"" << c.model << "\"";
  }

  // Without an effort the key is left out of the request.
  auto server = StartAnswering(JsonResponse(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
  ASSERT_TRUE(server);
  auto answer = CallOpenAI(Context::Background(), EndpointsFor(server->url()), "key",
                           "gpt-5.6-sol-mini", "", {Turn("user", {Part::FromText("Hi")})});
  ASSERT_TRUE(answer) << answer.error().message();
  ASSERT_EQ(server->requests().size(), 1u);
  const Ordered body = Ordered::parse(server->requests()[0].body);
  EXPECT_EQ(body["model"], "gpt-5.6-sol-mini");
  EXPECT_FALSE(body.contains("reasoning_effort"));
}

TEST(OpenAITest, AnswersAndFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::optional<std::string> answer;  // nullopt: the call fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"error object", 429, R"({"error":{"code":"rate_limit_exceeded","message":"Slow down"}})",
       std::nullopt, "OpenAI API error: Slow down"},
      {"numeric error code", 400, R"({"error":{"code":400,"message":"Bad request"}})", std::nullopt,
       "OpenAI API error: Bad request"},
      {"no choices", 200, R"({"choices":[]})", std::nullopt,
       "empty response received from OpenAI API"},
      {"a failing status fails even with choices", 503,
       R"({"choices":[{"message":{"content":"Fine"}}]})", std::nullopt,
       "OpenAI API error: HTTP 503"},
      {"null content", 200, R"({"choices":[{"message":{"content":null}}]})", std::nullopt,
       "empty answer from OpenAI API"},
      {"not JSON", 502, "<html>Bad gateway</html>", std::nullopt, "OpenAI API error: HTTP 502"},
      {"empty body", 200, "", std::nullopt, "failed to parse OpenAI response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(JsonResponse(c.status, c.body));
    ASSERT_TRUE(server);
    auto answer = CallOpenAI(Context::Background(), EndpointsFor(server->url()), "key", "gpt-4o",
                             "", {Turn("user", {Part::FromText("Hi")})});
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer);
      testing::ExpectErrorText(answer.error(), c.error);
    }
  }

  auto unreachable = CallOpenAI(Context::Background(), EndpointsFor(ClosedURL()), "key", "gpt-4o",
                                "", {Turn("user", {Part::FromText("Hi")})});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("OpenAI API HTTP error: "))
      << unreachable.error().message();
}

TEST(OpenAITest, KeyFallsBackToEnvironment) {
  auto server = StartAnswering(JsonResponse(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
  ASSERT_TRUE(server);
  const std::vector<Content> history = {Turn("user", {Part::FromText("Hi")})};
  {
    ScopedEnv unset("OPENAI_API_KEY", std::nullopt);
    auto answer =
        CallOpenAI(Context::Background(), EndpointsFor(server->url()), "", "gpt-4o", "", history);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(),
              "OPENAI_API_KEY is not configured. Please add OPENAI_API_KEY to your .env file");
    EXPECT_TRUE(server->requests().empty());
  }
  {
    ScopedEnv set("OPENAI_API_KEY", "openai-env-key");
    auto answer =
        CallOpenAI(Context::Background(), EndpointsFor(server->url()), "", "gpt-4o", "", history);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].Header("Authorization"), "Bearer openai-env-key");
  }
}

}  // namespace
}  // namespace corvane::agent
