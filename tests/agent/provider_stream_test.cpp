// Streamed answers from every provider, through the engine's routing.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"
#include "fakes/stream_shapes.h"

namespace corvane::agent {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using namespace std::chrono_literals;

// Long enough for any loopback exchange; a client that waits for the whole
// body of a held stream runs into it instead of hanging the test.
constexpr auto kPatience = 10s;

struct Route {
  const char* name;
  const char* provider;
  const char* model;
  const char* target;  // where the streamed request goes
  std::function<std::vector<std::string>(const std::vector<std::string>&, bool finished)> stream;
  bool ndjson = false;
};

const Route kRoutes[] = {
    {"OpenAI", "openai", "gpt-4o", "/v1/chat/completions", fakes::OpenAIStream},
    {"Anthropic", "anthropic", "sonnet", "/v1/messages",
     [](const std::vector<std::string>& pieces, bool finished) {
       return fakes::AnthropicStream(pieces, "end_turn", finished);
     }},
    {"Gemini", "", "", "/v1beta/models/gemini-default:streamGenerateContent?alt=sse",
     fakes::GeminiStream},
    {"Ollama", "ollama", "", "/api/chat", fakes::OllamaStream, true},
};

struct Turn {
  std::unique_ptr<FakeServer> server;
  std::unique_ptr<RazoraEngine> engine;
};

Turn Serve(FakeResponse reply) {
  Turn turn;
  auto server = FakeServer::Start([reply](const FakeRequest&) { return reply; });
  EXPECT_TRUE(server) << server.error().message();
  if (!server) return turn;
  turn.server = std::move(*server);
  RazoraEngineOptions options;
  options.APIKey = "gemini-key";
  options.Model = "gemini-default";
  options.SystemPrompt = "SYSTEM PROMPT";
  options.AnthropicAPIKey = "anthropic-key";
  options.OpenAIAPIKey = "openai-key";
  options.endpoints.gemini_base_url = turn.server->url();
  options.endpoints.anthropic_base_url = turn.server->url();
  options.endpoints.openai_base_url = turn.server->url() + "/v1";
  options.endpoints.ollama_base_url = turn.server->url();
  options.endpoints.retry = fakes::InstantRetry();
  turn.engine = NewRazoraEngine(std::move(options));
  return turn;
}

Result<std::string> Ask(const Route& route, Turn& turn, const AnswerSink& sink) {
  return turn.engine->CallUniversalProviderWithAudio(
      Context::WithTimeout(Context::Background(), kPatience), "How am I?", {}, "", route.provider,
      route.model, sink);
}

TEST(ProviderStreamTest, PiecesArriveBeforeTheRestIsSent) {
  const std::vector<std::string> pieces = {"Здравствуйте, ", "you are ", "doing well."};
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    FakeResponse reply = fakes::StreamOf(route.stream(pieces, true), route.ndjson);
    reply.hold_after = 1;  // the rest only once the first piece was seen
    Turn turn = Serve(reply);
    ASSERT_TRUE(turn.server);
    std::vector<std::string> seen;
    auto answer = Ask(route, turn, [&](std::string_view piece) {
      if (seen.empty()) turn.server->Release();
      seen.emplace_back(piece);
      return OkStatus();
    });
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "Здравствуйте, you are doing well.");
    EXPECT_EQ(seen, pieces);
    EXPECT_EQ(turn.engine->History().size(), 2u);

    const auto requests = turn.server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, route.target);
    const auto body = nlohmann::json::parse(requests[0].body);
    if (route.provider[0] != '\0') {  // Gemini asks for a stream in its URL
      EXPECT_EQ(body.value("stream", false), true);
    }
  }
}

TEST(ProviderStreamTest, FailuresReadAsWithoutAStream) {
  struct Case {
    const char* route;
    std::vector<std::string> chunks;
    std::string error;  // the whole-answer path's text for the same answer
  };
  const Case cases[] = {
      {"OpenAI",
       {fakes::OpenAIStream({"Part"}, false)[0],
        fakes::OpenAIStreamError("The server had an error")},
       "OpenAI API error: The server had an error"},
      {"OpenAI", fakes::OpenAIStreamRefusal("I can't help with that."),
       "OpenAI model refused: I can't help with that."},
      {"OpenAI", fakes::OpenAIStream({" "}),
       "empty answer from OpenAI API (finish reason \"stop\")"},
      {"Anthropic",
       {fakes::AnthropicStream({"Part"}, "end_turn", false)[0],
        fakes::AnthropicStreamError("overloaded_error", "Overloaded")},
       "Claude API error (overloaded_error): Overloaded"},
      {"Anthropic", fakes::AnthropicStream({"I would rather"}, "refusal"),
       "Claude declined to answer (stop reason \"refusal\")"},
      {"Gemini",
       {fakes::GeminiStream({"Part"}, false)[0],
        fakes::GeminiStreamError(503, "The model is overloaded.", "UNAVAILABLE")},
       "Gemini API error (503): The model is overloaded."},
      {"Gemini",
       {"data: {\"promptFeedback\":{\"blockReason\":\"SAFETY\"},\"usageMetadata\":{}}\r\n\r\n"},
       "Gemini blocked the prompt: SAFETY"},
      {"Ollama",
       {fakes::OllamaStream({"Part"}, false)[0], "{\"error\":\"model runner crashed\"}\n"},
       "ollama API error (500): {\"error\":\"model runner crashed\"}"},
      {"Ollama", fakes::OllamaStream({}), "empty response from Ollama"},
  };
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      if (std::string(route.name) != c.route) continue;
      SCOPED_TRACE(c.error);
      Turn turn = Serve(fakes::StreamOf(c.chunks, route.ndjson));
      ASSERT_TRUE(turn.server);
      auto answer = Ask(route, turn, [](std::string_view) { return OkStatus(); });
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message(), c.error);
      EXPECT_TRUE(turn.engine->History().empty());
      EXPECT_EQ(turn.server->requests().size(), 1u);  // never asked again after a piece
    }
  }
}

TEST(ProviderStreamTest, StreamsEndingEarlyAreErrors) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    for (bool cut : {false, true}) {
      // Ended cleanly without the closing event, or the connection cut.
      FakeResponse reply =
          fakes::StreamOf(route.stream({"Only the ", "start"}, false), route.ndjson);
      reply.cut = cut;
      Turn turn = Serve(reply);
      ASSERT_TRUE(turn.server);
      std::string seen;
      auto answer = Ask(route, turn, [&](std::string_view piece) {
        seen += piece;
        return OkStatus();
      });
      ASSERT_FALSE(answer) << *answer;
      EXPECT_EQ(seen, "Only the start");
      EXPECT_TRUE(turn.engine->History().empty());
      EXPECT_EQ(turn.server->requests().size(), 1u);
    }
  }
}

TEST(ProviderStreamTest, SinkErrorStopsTheCallAndClosesTheConnection) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    FakeResponse reply = fakes::StreamOf(route.stream({"First", " second"}, true), route.ndjson);
    reply.hold_after = 1;
    Turn turn = Serve(reply);
    ASSERT_TRUE(turn.server);
    int calls = 0;
    auto answer = Ask(route, turn, [&](std::string_view) -> Status {
      ++calls;
      return Error("stopped by the patient");
    });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "stopped by the patient");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(turn.server->WaitForEarlyClose(kPatience));
    EXPECT_EQ(turn.server->requests().size(), 1u);
    EXPECT_TRUE(turn.engine->History().empty());
  }
}

}  // namespace
}  // namespace corvane::agent
