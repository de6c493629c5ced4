#include "agent/ollama_structured_answers.h"

#include <memory>
#include <utility>

#include "agent/ollama_failure.h"
#include "agent/provider_error.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

struct ChatMessage {
  std::string Content;

  void Decode(json::ObjectReader& r) { r.Field("content", &Content); }
};

// Ollama's whole /api/chat answer: {"message":{"role","content"},"done",...}
// or {"error":"..."}.
struct ChatAnswer {
  ChatMessage Message;
  std::string failure;

  void Decode(json::ObjectReader& r) { r.Object("message", &Message).Field("error", &failure); }
};

std::string ChatBody(const std::string& model, const StructuredQuestion& question) {
  json::OrderedJson messages = json::OrderedJson::array();
  if (!question.system_prompt.empty()) {
    messages.push_back({{"role", "system"}, {"content", question.system_prompt}});
  }
  json::OrderedJson user = {{"role", "user"}, {"content", question.user_text}};
  if (question.image)
    user["images"] = json::OrderedJson::array({Base64Encode(question.image->bytes)});
  messages.push_back(std::move(user));

  json::OrderedJson body = json::OrderedJson::object();
  body["model"] = model;
  body["messages"] = std::move(messages);
  // Without a schema the prompt spells the shape out; "json" still keeps
  // the answer to JSON alone.
  if (question.schema.IsEmpty()) {
    body["format"] = "json";
  } else {
    json::Set(body, "format", question.schema);
  }
  body["stream"] = false;
  return json::Encode(body);
}

// `text` carrying the detail of `worded` (a ProviderError), if it has one.
Error WithDetailOf(std::string text, const Error& worded) {
  Error failure(std::move(text));
  if (const ProviderError* detail = ProviderErrorOf(worded)) {
    return failure.WithDetail(std::make_shared<const ProviderError>(*detail));
  }
  return failure;
}

Error Refused(const AnswerWording& wording, const net::Response& reply, const std::string& model,
              const std::string& base_url) {
  std::string text = wording.refused;
  if (wording.refused_with_status) text += " " + std::to_string(reply.status);
  return WithDetailOf(std::move(text), OllamaStatusFailure("", reply, model, base_url));
}

ModelClientOptions ClientOptions(const OllamaStructuredOptions& options) {
  ModelClientOptions client;
  client.provider = kOllamaName;
  client.base_url = options.base_url;
  client.timeout = options.timeout;
  client.retry = options.retry;
  return client;
}

}  // namespace

OllamaStructuredAnswers::OllamaStructuredAnswers(OllamaStructuredOptions options)
    : options_(std::move(options)), client_(ClientOptions(options_)) {}

Result<std::string> OllamaStructuredAnswers::Answer(const Context& ctx,
                                                    const StructuredQuestion& question) const {
  const AnswerWording& wording = question.wording;
  auto reply = client_.PostJSON(ctx, "/api/chat", ChatBody(options_.model, question));
  if (!reply) {
    if (reply.error().Is(ErrorKind::kTooLarge)) return reply.error();
    return OllamaUnreachable(client_.TransportFailure(reply.error()), options_.base_url)
        .Wrap(wording.request);
  }
  if (!IsSuccess(reply->status)) return Refused(wording, *reply, options_.model, options_.base_url);

  auto document = json::ParseDocument(reply->body);
  if (!document) return document.error().Wrap(wording.unreadable);
  ChatAnswer answer;
  if (auto decoded = json::DecodeValue(*document, json::DecodeMode::kLenient, &answer); !decoded) {
    return decoded.error().Wrap(wording.unreadable);
  }
  if (!answer.failure.empty()) return Refused(wording, *reply, options_.model, options_.base_url);
  if (TrimSpace(answer.Message.Content).empty()) return Error(wording.no_answer);
  return std::move(answer.Message.Content);
}

}  // namespace corvane::agent
