#ifndef CORVANE_TESTS_FAKES_PROVIDER_SHAPES_H_
#define CORVANE_TESTS_FAKES_PROVIDER_SHAPES_H_

#include <chrono>
#include <string>
#include <utility>

#include "core/json.h"
#include "fakes/canned.h"
#include "fakes/fake_server.h"
#include "net/retry.h"

// Answers of the language-model services as they document them: their
// error bodies with the statuses and Retry-After headers they come with, and
// the shapes of a refusal or a blocked answer.
namespace corvane::fakes {

inline FakeResponse WithRetryAfter(FakeResponse reply, std::string retry_after) {
  if (!retry_after.empty()) reply.headers.emplace_back("Retry-After", std::move(retry_after));
  return reply;
}

// {"error":{"message","type","param","code"}}
inline FakeResponse OpenAIError(int status, const std::string& message, const std::string& type,
                                const std::string& code, std::string retry_after = "") {
  json::OrderedJson error = {
      {"message", message}, {"type", type}, {"param", nullptr}, {"code", code}};
  return WithRetryAfter(JsonResponse(status, json::OrderedJson{{"error", error}}.dump()),
                        std::move(retry_after));
}

// {"type":"error","error":{"type","message"}}
inline FakeResponse AnthropicError(int status, const std::string& type, const std::string& message,
                                   std::string retry_after = "") {
  json::OrderedJson body = {{"type", "error"},
                            {"error", {{"type", type}, {"message", message}}},
                            {"request_id", "req_011CSHoEeqs5C35K2UUqR7Fy"}};
  return WithRetryAfter(JsonResponse(status, body.dump()), std::move(retry_after));
}

// {"error":{"code","message","status"}}
inline FakeResponse GeminiError(int code, const std::string& message, const std::string& status) {
  json::OrderedJson body = {{"error", {{"code", code}, {"message", message}, {"status", status}}}};
  return JsonResponse(code, body.dump());
}

// A chat completion whose message has null content and the refusal beside it.
inline FakeResponse OpenAIRefusal(const std::string& refusal) {
  json::OrderedJson message = {
      {"role", "assistant"}, {"content", nullptr}, {"refusal", refusal}, {"annotations", {}}};
  json::OrderedJson body = {
      {"id", "chatcmpl-1"},
      {"object", "chat.completion"},
      {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}}}};
  return JsonResponse(200, body.dump());
}

inline FakeResponse OpenAIText(const std::string& text) {
  json::OrderedJson body = {
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
         {"finish_reason", "stop"}}}}};
  return JsonResponse(200, body.dump());
}

// A message stopped by the safety classifier: stop_reason "refusal".
inline FakeResponse AnthropicRefusal(const std::string& partial_text = "") {
  json::OrderedJson content = json::OrderedJson::array();
  if (!partial_text.empty()) content.push_back({{"type", "text"}, {"text", partial_text}});
  json::OrderedJson body = {
      {"id", "msg_1"},      {"type", "message"},        {"role", "assistant"},
      {"content", content}, {"stop_reason", "refusal"}, {"stop_sequence", nullptr}};
  return JsonResponse(200, body.dump());
}

// A prompt blocked before the model saw it: no candidates.
inline FakeResponse GeminiBlockedPrompt(const std::string& reason) {
  json::OrderedJson body = {{"promptFeedback", {{"blockReason", reason}}},
                            {"usageMetadata", {{"promptTokenCount", 12}}}};
  return JsonResponse(200, body.dump());
}

// A candidate withheld: a finish reason and no content.
inline FakeResponse GeminiWithheld(const std::string& finish_reason) {
  json::OrderedJson body = {{"candidates", {{{"finishReason", finish_reason}, {"index", 0}}}}};
  return JsonResponse(200, body.dump());
}

// Retries that do not wait; the waits asked for are added to *waits.
inline net::RetryPolicy InstantRetry(std::vector<std::chrono::milliseconds>* waits = nullptr) {
  net::RetryPolicy policy;
  policy.sleep = [waits](const Context&, std::chrono::milliseconds delay) {
    if (waits != nullptr) waits->push_back(delay);
    return OkStatus();
  };
  return policy;
}

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_PROVIDER_SHAPES_H_
