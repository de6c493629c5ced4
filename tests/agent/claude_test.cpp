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

constexpr const char* kMaxTokensNotice =
    "\n\n---\nОтвет остановлен, потому что достигнут максимальный объём 16 384 токена. "
    "Напишите «Продолжай», чтобы получить продолжение.";

TEST(ClaudeTest, TranslatesConversationIntoMessages) {
  auto server = StartAnswering(JsonResponse(
      200, R"({"content":[{"type":"text","text":"First, "},{"type":"tool_use","text":"skip"},)"
           R"({"type":"text","text":"then rest."}],"stop_reason":"end_turn"})"));
  ASSERT_TRUE(server);
  const std::vector<Content> history = {
      Turn("user",
           {Part::FromText("Look at this"), Part::FromText("and this"),
            Part::FromInlineData("image/png", "UE5H"), Part::FromInlineData("IMAGE/JPG", "SlBH")}),
      Turn("model", {Part::FromText("  Noted.  ")}),
      Turn("user", {Part::FromInlineData("audio/webm", "V0VCTQ==")}),
      Turn("user", {Part::FromText("Hello"), Part::FromInlineData("audio/ogg", "T0dH")}),
      Turn("user", {Part::FromText("  "), Part::FromInlineData("image/webp", "V0VCUA==")}),
      Turn("user",
           {Part::FromText("See attached"), Part::FromInlineData("image/heic", "SEVJQw==")}),
      Turn("user", {}),
  };

  auto answer = CallClaude(Context::Background(), EndpointsFor(server->url()), "anthropic-test-key",
                           "Opus", "You are the attending physician.", history);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "First, then rest.");

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.Header("x-api-key"), "anthropic-test-key");
  EXPECT_EQ(request.Header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  // Ordered comparison: the record's field order is checked too.
  EXPECT_EQ(Ordered::parse(request.body), Ordered::parse(R"({
    "model": "claude-opus-5",
    "max_tokens": 16384,
    "system": "You are the attending physician.",
    "messages": [
      {"role": "user", "content": [
        {"type": "text", "text": "Look at this\nand this"},
        {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "UE5H"}},
        {"type": "image", "source": {"type": "base64", "media_type": "image/jpeg", "data": "SlBH"}}]},
      {"role": "assistant", "content": "Noted."},
      {"role": "user", "content": "[Voice Audio Message Attached]"},
      {"role": "user", "content": "Hello\n\n[Voice Audio Message Attached]"},
      {"role": "user", "content": [
        {"type": "image", "source": {"type": "base64", "media_type": "image/webp", "data": "V0VCUA=="}}]},
      {"role": "user", "content": "See attached"}
    ]})"));
}

TEST(ClaudeTest, AnswersAndFailures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::optional<std::string> answer;  // nullopt: the call fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"error object", 529,
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       std::nullopt, "Claude API error (overloaded_error): Overloaded"},
      {"empty content", 200, R"({"content":[],"stop_reason":"end_turn"})", std::nullopt,
       "empty response from Claude API"},
      {"no content", 200, R"({"id":"msg_1"})", std::nullopt, "empty response from Claude API"},
      {"cut at the token limit", 200,
       R"({"content":[{"type":"text","text":"Part one"}],"stop_reason":"max_tokens"})",
       std::string("Part one") + kMaxTokensNotice, ""},
      {"a failing status fails even with content", 500,
       R"({"content":[{"type":"text","text":"Fine"}]})", std::nullopt,
       "Claude API error: HTTP 500"},
      {"only non-text blocks", 200, R"({"content":[{"type":"tool_use","id":"t1"}]})", std::nullopt,
       "empty response from Claude API"},
      {"blank text", 200, R"({"content":[{"type":"text","text":" \n"}],"stop_reason":"end_turn"})",
       std::nullopt, "empty response from Claude API"},
      {"not JSON", 502, "<html>Bad gateway</html>", std::nullopt, "Claude API error: HTTP 502"},
      {"wrong type", 200, R"({"content":"text"})", std::nullopt,
       "failed to unmarshal Anthropic response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(JsonResponse(c.status, c.body));
    ASSERT_TRUE(server);
    auto answer = CallClaude(Context::Background(), EndpointsFor(server->url()), "key", "sonnet",
                             "", {Turn("user", {Part::FromText("Hi")})});
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer);
      testing::ExpectErrorText(answer.error(), c.error);
    }
    // An empty system prompt is left out of the request.
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(Ordered::parse(requests[0].body).contains("system"));
  }
}

TEST(ClaudeTest, UnreachableServer) {
  auto answer = CallClaude(Context::Background(), EndpointsFor(ClosedURL()), "key", "sonnet", "",
                           {Turn("user", {Part::FromText("Hi")})});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with("failed to send request to Anthropic: "))
      << answer.error().message();
}

TEST(ClaudeTest, KeyFallsBackToEnvironment) {
  auto server = StartAnswering(JsonResponse(200, R"({"content":[{"type":"text","text":"ok"}]})"));
  ASSERT_TRUE(server);
  const std::vector<Content> history = {Turn("user", {Part::FromText("Hi")})};
  {
    ScopedEnv unset("ANTHROPIC_API_KEY", std::nullopt);
    auto answer =
        CallClaude(Context::Background(), EndpointsFor(server->url()), "", "sonnet", "", history);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "ANTHROPIC_API_KEY is not set in environment or .env file");
    EXPECT_TRUE(server->requests().empty());
  }
  {
    ScopedEnv set("ANTHROPIC_API_KEY", "anthropic-env-key");
    auto answer =
        CallClaude(Context::Background(), EndpointsFor(server->url()), "", "sonnet", "", history);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].Header("x-api-key"), "anthropic-env-key");
  }
}

TEST(MapClaudeModelTest, EveryRowInOrder) {
  struct Case {
    const char* input;
    const char* model;
  };
  const Case cases[] = {
      {"claude-fable-5", "claude-fable-5"},
      {" Fable ", "claude-fable-5"},
      {"claude-opus-5", "claude-opus-5"},
      {"Opus", "claude-opus-5"},
      {"CLAUDE-SONNET-5", "claude-sonnet-5"},
      {"sonnet", "claude-sonnet-5"},
      {"claude-haiku-4-5", "claude-haiku-4-5-20251001"},
      {"\tHAIKU\n", "claude-haiku-4-5-20251001"},
      // Other Claude names pass through, trimmed, with their case kept.
      {" Claude-3-Custom ", "Claude-3-Custom"},
      {"claude-haiku-4-5-20251001", "claude-haiku-4-5-20251001"},
      {"claude-opus-legacy", "claude-opus-legacy"},
      // Family words anywhere, fable before opus before sonnet before haiku.
      {"my-fable-opus", "claude-fable-5"},
      {"big-opus-haiku", "claude-opus-5"},
      {"sonnet-or-haiku", "claude-sonnet-5"},
      {"gpt-4o", "claude-sonnet-5"},
      {"", "claude-sonnet-5"},
      {"my-haiku-model", "claude-haiku-4-5-20251001"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapClaudeModel(c.input), c.model) << "input: \"" << c.input << "\"";
  }
}

}  // namespace
}  // namespace corvane::agent
