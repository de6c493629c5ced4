#ifndef CORVANE_TESTS_FAKES_FAKE_OLLAMA_H_
#define CORVANE_TESTS_FAKES_FAKE_OLLAMA_H_

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "fakes/stream_shapes.h"

// The local Ollama server's /api/chat as it documents it: a whole answer
// for "stream": false, NDJSON lines for "stream": true, and {"error": "..."}
// bodies for failures. The FakeServer records every request.
namespace corvane::fakes {

// The whole /api/chat answer with `content` as the assistant's message.
inline FakeResponse OllamaChatAnswer(const std::string& content,
                                     const std::string& model = "llama3") {
  json::OrderedJson body = {{"model", model},
                            {"created_at", "2025-10-26T17:15:24.166576Z"},
                            {"message", {{"role", "assistant"}, {"content", content}}},
                            {"done_reason", "stop"},
                            {"done", true},
                            {"total_duration", 4648158584},
                            {"eval_count", 18}};
  return JsonResponse(200, body.dump());
}

// {"error":"..."} with its status.
inline FakeResponse OllamaError(int status, const std::string& message) {
  return JsonResponse(status, json::OrderedJson{{"error", message}}.dump());
}

// What Ollama answers for a model that was never pulled.
inline FakeResponse OllamaModelNotFound(const std::string& model) {
  return OllamaError(404, "model \"" + model + "\" not found, try pulling it first");
}

// How a fake Ollama server answers /api/chat: structured questions (those
// with "format") get `structured(request body)` as the message content;
// streamed chats get `pieces` as NDJSON lines a little apart; other chats
// get the pieces joined, whole. Anything else is a 404, as Ollama answers
// an unknown path.
struct OllamaScript {
  std::function<std::string(const json::OrderedJson& body)> structured;
  std::vector<std::string> pieces;
};

inline Handler OllamaHandler(OllamaScript script) {
  return [script = std::move(script)](const FakeRequest& req) {
    if (req.method != "POST" || req.target != "/api/chat") {
      FakeResponse missing;
      missing.status = 404;
      missing.body = "404 page not found";
      return missing;
    }
    auto body = json::OrderedJson::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return OllamaError(400, "invalid JSON");
    if (body.contains("format") && script.structured) {
      return OllamaChatAnswer(script.structured(body), body.value("model", ""));
    }
    if (body.value("stream", true)) {
      FakeResponse reply = StreamOf(OllamaStream(script.pieces), true);
      reply.chunk_pause = std::chrono::milliseconds(20);
      return reply;
    }
    std::string whole;
    for (const std::string& piece : script.pieces) whole += piece;
    return OllamaChatAnswer(whole, body.value("model", ""));
  };
}

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_FAKE_OLLAMA_H_
