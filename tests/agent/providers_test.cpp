#include "agent/providers.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/provider_error.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "net/client.h"
#include "support/scoped_env.h"

namespace corvane::agent {
namespace {

using ::corvane::testing::ScopedEnv;
using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using fakes::JsonResponse;
using fakes::StartAnswering;
using Ordered = nlohmann::ordered_json;

constexpr const char* kMaxTokensNotice =
    "\n\n---\nОтвет остановлен, потому что достигнут максимальный объём 16 384 токена. "
    "Напишите «Продолжай», чтобы получить продолжение.";

// The URL of a port that nothing listens on any more.
std::string ClosedURL() {
  auto server = StartAnswering(JsonResponse(200, "{}"));
  return server ? server->url() : "http://127.0.0.1:1";
}

ProviderEndpoints EndpointsFor(const std::string& url) {
  ProviderEndpoints endpoints;
  endpoints.OpenAIBaseURL = url + "/v1";
  endpoints.AnthropicBaseURL = url;
  endpoints.GeminiBaseURL = url;
  endpoints.OllamaBaseURL = url;
  endpoints.Retry = fakes::InstantRetry();
  return endpoints;
}

Content Turn(std::string role, std::vector<Part> parts) {
  return Content{std::move(role), std::move(parts)};
}

// ---- Claude ----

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
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(answer.error().message().starts_with(c.error)) << answer.error().message();
        EXPECT_GT(answer.error().message().size(), c.error.size());
      } else {
        EXPECT_EQ(answer.error().message(), c.error);
      }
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

// ---- OpenAI ----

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
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(answer.error().message().starts_with(c.error)) << answer.error().message();
        EXPECT_GT(answer.error().message().size(), c.error.size());
      } else {
        EXPECT_EQ(answer.error().message(), c.error);
      }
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

// ---- Ollama ----

TEST(OllamaTest, SendsPromptAndReturnsResponse) {
  auto server =
      StartAnswering(JsonResponse(200, R"({"model":"llama3","response":"Hello!","done":true})"));
  ASSERT_TRUE(server);
  struct Case {
    const char* model;
    const char* sent;
  };
  const Case cases[] = {{"", "llama3"}, {"mistral", "mistral"}};
  for (const Case& c : cases) {
    auto answer = CallOllama(Context::Background(), EndpointsFor(server->url()), c.model,
                             "System\n\nUser: Hi");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "Hello!");
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/api/generate");
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(
        Ordered::parse(requests[i].body),
        (Ordered{{"model", cases[i].sent}, {"prompt", "System\n\nUser: Hi"}, {"stream", false}}));
  }
}

TEST(OllamaTest, Failures) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::string error;
  };
  const Case cases[] = {
      {"server error", 500, R"({"error":"model not found"})",
       R"(ollama API error (500): {"error":"model not found"})"},
      {"any status but 200", 201, "created", "ollama API error (201): created"},
      {"not JSON", 200, "<html></html>", "failed to parse Ollama response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = StartAnswering(JsonResponse(c.status, c.body));
    ASSERT_TRUE(server);
    auto answer = CallOllama(Context::Background(), EndpointsFor(server->url()), "", "Hi");
    ASSERT_FALSE(answer);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(answer.error().message().starts_with(c.error)) << answer.error().message();
    } else {
      EXPECT_EQ(answer.error().message(), c.error);
    }
  }

  const std::string closed = ClosedURL();
  auto offline = CallOllama(Context::Background(), EndpointsFor(closed), "", "Hi");
  ASSERT_FALSE(offline);
  const std::string prefix =
      "offline Ollama service unavailable at " + closed + " (Make sure Ollama is running): ";
  EXPECT_TRUE(offline.error().message().starts_with(prefix)) << offline.error().message();
  EXPECT_GT(offline.error().message().size(), prefix.size());
}

// ---- All three ----

// The page going away cancels the caller's context; no request goes out.
TEST(ProvidersTest, CancelledContextStopsEveryAdapter) {
  auto server = StartAnswering(JsonResponse(200, "{}"));
  ASSERT_TRUE(server);
  const ProviderEndpoints endpoints = EndpointsFor(server->url());
  const std::vector<Content> history = {Turn("user", {Part::FromText("Hi")})};
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();

  auto claude = CallClaude(ctx, endpoints, "key", "sonnet", "", history);
  auto openai = CallOpenAI(ctx, endpoints, "key", "gpt-4o", "", history);
  auto ollama = CallOllama(ctx, endpoints, "", "Hi");
  ASSERT_FALSE(claude);
  ASSERT_FALSE(openai);
  ASSERT_FALSE(ollama);
  EXPECT_EQ(claude.error().message(), "failed to send request to Anthropic: context canceled");
  EXPECT_EQ(openai.error().message(), "OpenAI API HTTP error: context canceled");
  EXPECT_TRUE(ollama.error().Is(ErrorKind::kCanceled));
  EXPECT_TRUE(server->requests().empty());
}

// An answer one byte over the limit is cut off while it arrives and named as
// such, never read whole or handed to the decoder.
TEST(ProvidersTest, OverlongAnswersAreRefused) {
  auto server = StartAnswering(JsonResponse(200, std::string(net::kMaxModelAnswerBytes + 1, ' ')));
  ASSERT_TRUE(server);
  const ProviderEndpoints endpoints = EndpointsFor(server->url());
  const std::vector<Content> history = {Turn("user", {Part::FromText("Hi")})};
  const std::string too_large = "response body exceeds 33554432 bytes";

  auto claude = CallClaude(Context::Background(), endpoints, "key", "sonnet", "", history);
  auto openai = CallOpenAI(Context::Background(), endpoints, "key", "gpt-4o", "", history);
  auto ollama = CallOllama(Context::Background(), endpoints, "", "Hi");
  ASSERT_FALSE(claude);
  ASSERT_FALSE(openai);
  ASSERT_FALSE(ollama);
  EXPECT_EQ(claude.error().message(), "failed to read Anthropic response: " + too_large);
  EXPECT_EQ(openai.error().message(), "failed to read OpenAI response: " + too_large);
  EXPECT_EQ(ollama.error().message(), "failed to read Ollama response: " + too_large);
}

}  // namespace
}  // namespace corvane::agent

namespace corvane::agent {
namespace {

// ---- Refusals and error bodies, every adapter ----

// One call to `provider`'s adapter (Gemini through the engine) at `url`.
Result<std::string> CallProvider(const std::string& provider, const std::string& url,
                                 const std::string& key) {
  const std::vector<Content> history = {Turn("user", {Part::FromText("Hi")})};
  const ProviderEndpoints endpoints = EndpointsFor(url);
  if (provider == "OpenAI") {
    return CallOpenAI(Context::Background(), endpoints, key, "gpt-4o", "sys", history);
  }
  if (provider == "Anthropic") {
    return CallClaude(Context::Background(), endpoints, key, "sonnet", "sys", history);
  }
  if (provider == "Ollama") return CallOllama(Context::Background(), endpoints, "", "Hi");
  RazoraEngineOptions options;
  options.APIKey = key;
  options.Model = "gemini-flash-latest";
  options.SystemPrompt = "sys";
  options.Endpoints = endpoints;
  auto engine = NewRazoraEngine(std::move(options));
  return engine->CallUniversalProviderWithAudio(Context::Background(), "Hi", {}, "", "gemini", "");
}

TEST(ProviderErrorTest, RefusalsAndErrorBodiesBecomeSentencesThePatientCanActOn) {
  // Recognisable, so that it can be looked for in what comes back.
  const std::string key = "sk-SECRET-4f9a1c";
  struct Case {
    const char* provider;
    FakeResponse reply;
    size_t requests;  // retried statuses are asked three times
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"OpenAI", fakes::OpenAIRefusal("I'm sorry, I can't help with that."), 1,
       "OpenAI declined to answer: I'm sorry, I can't help with that."},
      {"OpenAI",
       fakes::OpenAIError(401, "Incorrect API key provided: " + key + ".", "invalid_request_error",
                          "invalid_api_key"),
       1,
       "OpenAI refused the API key (HTTP 401): Incorrect API key provided: [key]. Check "
       "OPENAI_API_KEY."},
      {"OpenAI",
       fakes::OpenAIError(429, "Rate limit reached for gpt-4o.", "requests", "rate_limit_exceeded",
                          "1"),
       3,
       "OpenAI is rate limiting requests (HTTP 429): Rate limit reached for gpt-4o. Try again "
       "in a minute."},
      {"OpenAI",
       JsonResponse(
           200, R"({"choices":[{"message":{"content":null},"finish_reason":"content_filter"}]})"),
       1, "OpenAI declined to answer: its content filter stopped the answer."},
      {"Anthropic", fakes::AnthropicRefusal("I can"), 1,
       "Anthropic declined to answer: it stopped the answer for safety reasons."},
      {"Anthropic", JsonResponse(200, R"({"content":[],"stop_reason":"end_turn"})"), 1,
       "Anthropic declined to answer and gave no reason."},
      {"Anthropic", fakes::AnthropicError(529, "overloaded_error", "Overloaded"), 3,
       "Anthropic is overloaded (HTTP 529): Overloaded. Try again later or pick another model."},
      {"Anthropic", fakes::AnthropicError(401, "authentication_error", "invalid x-api-key"), 1,
       "Anthropic refused the API key (HTTP 401): invalid x-api-key. Check ANTHROPIC_API_KEY."},
      {"Gemini", fakes::GeminiBlockedPrompt("PROHIBITED_CONTENT"), 1,
       "Gemini declined to answer: the prompt was blocked (PROHIBITED_CONTENT)."},
      {"Gemini", fakes::GeminiWithheld("RECITATION"), 1,
       "Gemini declined to answer: the answer was withheld (RECITATION)."},
      {"Gemini",
       fakes::GeminiError(400, "API key not valid. Please pass a valid API key.",
                          "INVALID_ARGUMENT"),
       1,
       "Gemini rejected the request (HTTP 400): API key not valid. Please pass a valid API key."},
      {"Gemini", fakes::GeminiError(503, "The model is overloaded.", "UNAVAILABLE"), 3,
       "Gemini is overloaded (HTTP 503): The model is overloaded. Try again later or pick another "
       "model."},
      {"Ollama", JsonResponse(200, R"({"model":"llama3","response":"","done":true})"), 1,
       "Ollama declined to answer and gave no reason."},
      {"Ollama", JsonResponse(404, R"({"error":"model 'llama3' not found"})"), 1,
       "Ollama rejected the request (HTTP 404): model 'llama3' not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + ": " + c.reply.body);
    auto server = StartAnswering(c.reply);
    ASSERT_TRUE(server);
    auto answer = CallProvider(c.provider, server->url(), key);
    ASSERT_FALSE(answer);
    const ProviderError* detail = ProviderErrorOf(answer.error());
    ASSERT_NE(detail, nullptr) << answer.error().message();
    EXPECT_EQ(detail->Sentence(), c.sentence);
    EXPECT_EQ(server->requests().size(), c.requests);
    EXPECT_EQ(answer.error().message().find(key), std::string::npos);
  }
}

TEST(ProviderErrorTest, MissingKeysAndUnreachableServicesNameWhatToDo) {
  ScopedEnv no_openai("OPENAI_API_KEY", std::nullopt);
  ScopedEnv no_anthropic("ANTHROPIC_API_KEY", std::nullopt);
  const std::string closed = ClosedURL();
  struct Case {
    const char* provider;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"OpenAI", "Set OPENAI_API_KEY to your OpenAI API key and start Corvane again."},
      {"Anthropic", "Set ANTHROPIC_API_KEY to your Anthropic API key and start Corvane again."},
      {"Gemini", "Set GEMINI_API_KEY to your Gemini API key and start Corvane again."},
      {"Ollama", "Ollama could not be reached: make sure Ollama is running at " + closed +
                     ". Check the connection and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    auto answer = CallProvider(c.provider, closed, "");
    ASSERT_FALSE(answer);
    const ProviderError* detail = ProviderErrorOf(answer.error());
    ASSERT_NE(detail, nullptr) << answer.error().message();
    EXPECT_EQ(detail->Sentence(), c.sentence);
  }
}

}  // namespace
}  // namespace corvane::agent
