#include "agent/providers.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "agent/provider_error.h"
#include "agent/providers_fixture.h"
#include "fakes/canned.h"
#include "fakes/fake_ollama.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "net/client.h"
#include "support/scoped_env.h"

namespace corvane::agent {
namespace {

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
  auto ollama = CallOllama(ctx, endpoints, "", "", history);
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
  auto ollama = CallOllama(Context::Background(), endpoints, "", "sys", history);
  ASSERT_FALSE(claude);
  ASSERT_FALSE(openai);
  ASSERT_FALSE(ollama);
  EXPECT_EQ(claude.error().message(), "failed to read Anthropic response: " + too_large);
  EXPECT_EQ(openai.error().message(), "failed to read OpenAI response: " + too_large);
  EXPECT_EQ(ollama.error().message(), "failed to read Ollama response: " + too_large);
}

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
  if (provider == "Ollama") return CallOllama(Context::Background(), endpoints, "", "sys", history);
  RazoraEngineOptions options;
  options.APIKey = key;
  options.Model = "gemini-flash-latest";
  options.SystemPrompt = "sys";
  options.endpoints = endpoints;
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
      {"Ollama", fakes::OllamaChatAnswer(""), 1, "Ollama declined to answer and gave no reason."},
      {"Ollama", JsonResponse(404, R"({"error":"model 'llama3' not found"})"), 1,
       "The model \"llama3\" is not pulled on the Ollama server at {url}. Run `ollama pull "
       "llama3` and try again."},
      {"Ollama", JsonResponse(400, R"({"error":"invalid format"})"), 1,
       "Ollama rejected the request (HTTP 400): invalid format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + ": " + c.reply.body);
    auto server = StartAnswering(c.reply);
    ASSERT_TRUE(server);
    auto answer = CallProvider(c.provider, server->url(), key);
    ASSERT_FALSE(answer);
    ExpectSentence(answer.error(), c.sentence, server->url());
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
      {"Ollama", "The Ollama server at " + closed +
                     " is not reachable. Start it with `ollama serve` and try again."},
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
