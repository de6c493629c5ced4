#ifndef CORVANE_TESTS_AGENT_ENGINE_FIXTURE_H_
#define CORVANE_TESTS_AGENT_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/engine.h"
#include "clinicalimage/convert/model_photo.h"
#include "fakes/fake_server.h"
#include "fakes/provider_shapes.h"

// What the engine's tests share: the four providers on loopback and readers
// of what they were sent.
namespace corvane::agent {
// Each test file gets its own copy, so same-named helpers of other test
// files in the binary never clash.
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using Ordered = nlohmann::ordered_json;

constexpr const char* kSystemPrompt = "SYSTEM PROMPT";
constexpr const char* kRecording = "data:audio/webm;codecs=opus;base64,T2dnUw==";
constexpr const char* kChatPath = "/v1beta/models/gemini-default:generateContent";
constexpr const char* kFlashPath = "/v1beta/models/gemini-flash-latest:generateContent";

inline FakeResponse Json(std::string body, int status = 200) {
  FakeResponse reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// A Gemini answer with one candidate holding `text`, plus fields the engine
// does not read.
inline FakeResponse GeminiText(const std::string& text) {
  Ordered body = {{"candidates",
                   {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}},
                     {"finishReason", "STOP"}}}},
                  {"usageMetadata", {{"totalTokenCount", 12}}}};
  return Json(body.dump());
}

inline std::unique_ptr<FakeServer> Start(fakes::Handler handler) {
  auto server = FakeServer::Start(std::move(handler));
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

inline std::unique_ptr<FakeServer> StartFixed(FakeResponse reply) {
  return Start([reply](const FakeRequest&) { return reply; });
}

// The four providers on loopback; Claude, OpenAI and Ollama always answer
// with their own name.
struct Providers {
  std::unique_ptr<FakeServer> gemini;
  std::unique_ptr<FakeServer> claude = StartFixed(
      Json(R"({"content":[{"type":"text","text":"from claude"}],"stop_reason":"end_turn"})"));
  std::unique_ptr<FakeServer> openai =
      StartFixed(Json(R"({"choices":[{"message":{"role":"assistant","content":"from openai"}}]})"));
  std::unique_ptr<FakeServer> ollama = StartFixed(Json(
      R"({"model":"llama3","message":{"role":"assistant","content":"from ollama"},"done":true})"));

  explicit Providers(fakes::Handler gemini_handler) : gemini(Start(std::move(gemini_handler))) {}
  explicit Providers(FakeResponse gemini_reply)
      : Providers([gemini_reply](const FakeRequest&) { return gemini_reply; }) {}

  bool ok() const { return gemini && claude && openai && ollama; }

  size_t RequestCount() const {
    return gemini->requests().size() + claude->requests().size() + openai->requests().size() +
           ollama->requests().size();
  }

  // An engine over the four services, with a key for each of them.
  RazoraEngineOptions Options(std::string gemini_key = "gemini-key") const {
    RazoraEngineOptions options;
    options.APIKey = std::move(gemini_key);
    options.Model = "gemini-default";
    options.SystemPrompt = kSystemPrompt;
    options.AnthropicAPIKey = "anthropic-key";
    options.OpenAIAPIKey = "openai-key";
    options.endpoints.gemini_base_url = gemini->url();
    options.endpoints.anthropic_base_url = claude->url();
    options.endpoints.openai_base_url = openai->url() + "/v1";
    options.endpoints.ollama_base_url = ollama->url();
    options.endpoints.retry = fakes::InstantRetry();
    options.photos = std::make_shared<clinicalimage::convert::ModelPhotoPreparer>();
    return options;
  }

  std::unique_ptr<RazoraEngine> Engine(std::string gemini_key = "gemini-key") const {
    return NewRazoraEngine(Options(std::move(gemini_key)));
  }
};

// The URL of a port that nothing listens on any more.
inline std::string ClosedURL() {
  auto server = StartFixed(Json("{}"));
  return server ? server->url() : "http://127.0.0.1:1";
}

inline Ordered Body(const FakeRequest& request) { return Ordered::parse(request.body); }

inline Ordered TurnJson(const std::vector<Content>& history) {
  Ordered out = Ordered::array();
  for (const Content& content : history) out.push_back(Ordered::parse(content.ToJson().dump()));
  return out;
}

// Waits (without asserting on time) until `server` has seen n requests.
inline void WaitForRequests(const FakeServer& server, size_t n) {
  for (int i = 0; i < 3000 && server.requests().size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(server.requests().size(), n);
}

inline Ordered TextPart(const std::string& text) { return {{"text", text}}; }
inline Ordered InlinePart(const std::string& mime, const std::string& data) {
  return {{"inline_data", {{"mime_type", mime}, {"data", data}}}};
}

}  // namespace
}  // namespace corvane::agent

#endif  // CORVANE_TESTS_AGENT_ENGINE_FIXTURE_H_
