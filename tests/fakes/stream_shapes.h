#ifndef CORVANE_TESTS_FAKES_STREAM_SHAPES_H_
#define CORVANE_TESTS_FAKES_STREAM_SHAPES_H_

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fakes/fake_server.h"

// Streamed answers of the language-model services as they document them,
// one event (or NDJSON line) per chunk. Each piece of text is one event.
namespace corvane::fakes {

inline std::string SSEData(const json::OrderedJson& data) {
  return "data: " + data.dump() + "\n\n";
}

inline std::string SSEEvent(const std::string& type, const json::OrderedJson& data) {
  return "event: " + type + "\n" + SSEData(data);
}

// Chat completions with "stream": true: a role chunk, a content chunk per
// piece, a finish chunk, then [DONE] (left out when `finished` is false).
inline std::vector<std::string> OpenAIStream(const std::vector<std::string>& pieces,
                                             bool finished = true) {
  auto chunk = [](json::OrderedJson delta, json::OrderedJson finish) {
    return SSEData({{"id", "chatcmpl-1"},
                    {"object", "chat.completion.chunk"},
                    {"created", 1700000000},
                    {"model", "gpt-4o"},
                    {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    json::OrderedJson delta = {{"content", pieces[i]}};
    if (i == 0) delta = {{"role", "assistant"}, {"content", pieces[i]}, {"refusal", nullptr}};
    out.push_back(chunk(delta, nullptr));
  }
  if (finished) {
    out.push_back(chunk(json::OrderedJson::object(), "stop"));
    out.push_back("data: [DONE]\n\n");
  }
  return out;
}

// A streamed refusal: refusal pieces instead of content.
inline std::vector<std::string> OpenAIStreamRefusal(const std::string& refusal) {
  auto chunk = [](json::OrderedJson delta, json::OrderedJson finish) {
    return SSEData({{"object", "chat.completion.chunk"},
                    {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}});
  };
  return {chunk({{"role", "assistant"}, {"content", nullptr}, {"refusal", ""}}, nullptr),
          chunk({{"refusal", refusal}}, nullptr), chunk(json::OrderedJson::object(), "stop"),
          "data: [DONE]\n\n"};
}

inline std::string OpenAIStreamError(const std::string& message) {
  return SSEData(
      {{"error",
        {{"message", message}, {"type", "server_error"}, {"param", nullptr}, {"code", nullptr}}}});
}

// Messages with "stream": true: message_start, a ping, one text block with
// a text_delta per piece, message_delta with the stop reason, message_stop
// (left out when `finished` is false).
inline std::vector<std::string> AnthropicStream(const std::vector<std::string>& pieces,
                                                const std::string& stop_reason = "end_turn",
                                                bool finished = true) {
  std::vector<std::string> out;
  json::OrderedJson message = {{"id", "msg_1"},
                               {"type", "message"},
                               {"role", "assistant"},
                               {"content", json::OrderedJson::array()},
                               {"model", "claude-sonnet-5"},
                               {"stop_reason", nullptr},
                               {"stop_sequence", nullptr}};
  std::string head =
      SSEEvent("message_start", {{"type", "message_start"}, {"message", std::move(message)}});
  head += SSEEvent("content_block_start", {{"type", "content_block_start"},
                                           {"index", 0},
                                           {"content_block", {{"type", "text"}, {"text", ""}}}});
  head += SSEEvent("ping", {{"type", "ping"}});
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string event =
        SSEEvent("content_block_delta", {{"type", "content_block_delta"},
                                         {"index", 0},
                                         {"delta", {{"type", "text_delta"}, {"text", pieces[i]}}}});
    out.push_back(i == 0 ? head + event : event);
  }
  if (pieces.empty()) out.push_back(head);
  out.push_back(SSEEvent("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
                SSEEvent("message_delta",
                         {{"type", "message_delta"},
                          {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                          {"usage", {{"output_tokens", 15}}}}));
  if (finished) out.push_back(SSEEvent("message_stop", {{"type", "message_stop"}}));
  return out;
}

inline std::string AnthropicStreamError(const std::string& type, const std::string& message) {
  return SSEEvent("error", {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

// :streamGenerateContent?alt=sse: one GenerateContentResponse per piece, the
// last with finishReason (left out when `finished` is false). Events end
// with CRLF line ends, as Google's servers send them.
inline std::vector<std::string> GeminiStream(const std::vector<std::string>& pieces,
                                             bool finished = true) {
  std::vector<std::string> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    json::OrderedJson candidate = {
        {"content", {{"parts", {{{"text", pieces[i]}}}}, {"role", "model"}}}, {"index", 0}};
    if (finished && i + 1 == pieces.size()) candidate["finishReason"] = "STOP";
    out.push_back("data: " +
                  json::OrderedJson{{"candidates", {candidate}},
                                    {"usageMetadata", {{"promptTokenCount", 9}}},
                                    {"modelVersion", "gemini-default"}}
                      .dump() +
                  "\r\n\r\n");
  }
  return out;
}

inline std::string GeminiStreamError(int code, const std::string& message,
                                     const std::string& status) {
  return SSEData({{"error", {{"code", code}, {"message", message}, {"status", status}}}});
}

// /api/chat with "stream": true: one line per piece, each a message of the
// assistant, then the "done" line with an empty message (left out when
// `finished` is false).
inline std::vector<std::string> OllamaStream(const std::vector<std::string>& pieces,
                                             bool finished = true) {
  std::vector<std::string> out;
  for (const std::string& piece : pieces) {
    out.push_back(json::OrderedJson{{"model", "llama3"},
                                    {"created_at", "2025-10-26T17:15:24.097767Z"},
                                    {"message", {{"role", "assistant"}, {"content", piece}}},
                                    {"done", false}}
                      .dump() +
                  "\n");
  }
  if (finished) {
    out.push_back(json::OrderedJson{{"model", "llama3"},
                                    {"created_at", "2025-10-26T17:15:24.166576Z"},
                                    {"message", {{"role", "assistant"}, {"content", ""}}},
                                    {"done", true},
                                    {"done_reason", "stop"},
                                    {"eval_count", 3}}
                      .dump() +
                  "\n");
  }
  return out;
}

// A streamed answer with its content type, chunks a little apart.
inline FakeResponse StreamOf(std::vector<std::string> chunks, bool ndjson = false) {
  FakeResponse reply;
  reply.headers = {{"Content-Type", ndjson ? "application/x-ndjson" : "text/event-stream"}};
  reply.chunks = std::move(chunks);
  reply.chunk_pause = std::chrono::milliseconds(10);
  return reply;
}

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_STREAM_SHAPES_H_
