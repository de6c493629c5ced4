// OpenAI chat-completions adapter.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/model_client.h"
#include "agent/provider_error.h"
#include "agent/provider_key.h"
#include "agent/providers.h"
#include "agent/stream/openai_stream.h"
#include "agent/stream/sse_reader.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

constexpr std::chrono::seconds kOpenAITimeout{90};

constexpr const char* kOpenAIName = "OpenAI";
constexpr const char* kOpenAIKeySetting = "OPENAI_API_KEY";

struct OpenAIMessage {
  std::string Content;  // null when the model refused
  std::string refusal;  // the model's own words when it refused

  void Decode(json::ObjectReader& r) { r.Field("content", &Content).Field("refusal", &refusal); }
};

struct OpenAIChoice {
  OpenAIMessage Message;
  std::string finish_reason;

  void Decode(json::ObjectReader& r) {
    r.Object("message", &Message).Field("finish_reason", &finish_reason);
  }
};

struct OpenAIError {
  json::OrderedJson Code;  // a string or a number, depending on the error
  std::string Message;

  void Decode(json::ObjectReader& r) { r.Field("code", &Code).Field("message", &Message); }
};

struct OpenAIChatResponse {
  std::vector<OpenAIChoice> Choices;
  std::optional<OpenAIError> failure;

  void Decode(json::ObjectReader& r) {
    r.ObjectList("choices", &Choices).Object("error", &failure);
  }
};

json::OrderedJson TextPart(std::string_view text) {
  json::OrderedJson part;
  part["type"] = "text";
  json::SetUnlessEmpty(part, "text", text);
  return part;
}

// One turn as a chat message: text and images; recordings are dropped (the
// dispatcher has already added their transcript to the text). A turn left
// with nothing OpenAI can take gives null: the service rejects a message
// with null or empty content, so the caller leaves it out.
std::optional<json::OrderedJson> OpenAiMessage(const Content& turn) {
  json::OrderedJson parts = json::OrderedJson::array();
  for (const Part& part : turn.Parts) {
    if (!TrimSpace(part.Text).empty()) parts.push_back(TextPart(part.Text));
    if (part.InlineData && ToLowerASCII(part.InlineData->MimeType).starts_with("image/")) {
      json::OrderedJson image_url;
      image_url["url"] = "data:" + part.InlineData->MimeType + ";base64," + part.InlineData->Data;
      json::OrderedJson image;
      image["type"] = "image_url";
      image["image_url"] = std::move(image_url);
      parts.push_back(std::move(image));
    }
  }
  if (parts.empty()) return std::nullopt;
  json::OrderedJson message;
  message["role"] = turn.Role == "model" ? std::string("assistant") : turn.Role;
  message["content"] = std::move(parts);
  return message;
}

Result<OpenAIChatResponse> DecodeOpenAiResponse(const std::string& body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();
  OpenAIChatResponse response;
  CORVANE_RETURN_IF_ERROR(json::DecodeValue(*document, json::DecodeMode::kLenient, &response));
  return response;
}

Error SendFailure(const ModelClient& client, const Error& cause) {
  if (cause.Is(ErrorKind::kTooLarge)) {
    return client.TransportFailure(cause.Wrap("failed to read OpenAI response"));
  }
  return client.TransportFailure(cause.Wrap("OpenAI API HTTP error"));
}

Error StatusFailure(const ModelClient& client, const Result<OpenAIChatResponse>& response,
                    const net::Response& reply) {
  const std::string message = response && response->failure
                                  ? response->failure->Message
                                  : "HTTP " + std::to_string(reply.status);
  return client.HTTPFailure("OpenAI API error: " + message, reply);
}

// The answer of a completion that carries no error object.
Result<std::string> AnswerOf(const OpenAIChatResponse& response) {
  if (response.Choices.empty()) return Error("empty response received from OpenAI API");

  // A refusal comes with null content and the model's reason beside it; a
  // content filter stop may leave the content empty with no reason at all.
  const OpenAIChoice& choice = response.Choices.front();
  if (!choice.Message.refusal.empty()) {
    return Declined("OpenAI model refused: " + choice.Message.refusal, kOpenAIName,
                    choice.Message.refusal);
  }
  if (TrimSpace(choice.Message.Content).empty()) {
    return Declined(
        "empty answer from OpenAI API" +
            (choice.finish_reason.empty() ? std::string()
                                          : " (finish reason \"" + choice.finish_reason + "\")"),
        kOpenAIName,
        choice.finish_reason == "content_filter" ? "its content filter stopped the answer" : "");
  }
  return choice.Message.Content;
}

// The same request with "stream": true; the chunks are read into one
// completion and checked as one.
Result<std::string> StreamOpenAI(const Context& ctx, const ModelClient& client,
                                 json::OrderedJson body, const AnswerSink& sink) {
  body["stream"] = true;
  OpenAIStreamDecoder decoder(sink);
  SSEReader reader([&decoder](const SSEEvent& event) { return decoder.OnEvent(event); });
  auto reply = client.PostJSON(ctx, "/chat/completions", json::Encode(body), reader.Sink());
  const OpenAIStreamOutcome& outcome = decoder.outcome();
  if (outcome.error_body) {
    net::Response said;
    said.status = reply ? reply->status : 200;
    said.body = *outcome.error_body;
    return StatusFailure(client, DecodeOpenAiResponse(said.body), said);
  }
  if (reader.stopped()) return *reader.stopped();
  if (!reply) return SendFailure(client, reply.error());
  if (!IsSuccess(reply->status)) {
    return StatusFailure(client, DecodeOpenAiResponse(reply->body), *reply);
  }
  if (!outcome.done) {
    return IncompleteAnswer("failed to read OpenAI response: the answer ended before [DONE]",
                            kOpenAIName);
  }
  OpenAIChatResponse response;
  if (outcome.any_choice) {
    OpenAIChoice& choice = response.Choices.emplace_back();
    choice.Message.Content = outcome.content;
    choice.Message.refusal = outcome.refusal;
    choice.finish_reason = outcome.finish_reason;
  }
  return AnswerOf(response);
}

}  // namespace

std::string reasoningEffortForModel(std::string_view model) {
  return ToLowerASCII(TrimSpace(model)) == "gpt-5.6-sol" ? "low" : "";
}

Result<std::string> CallOpenAI(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view system_prompt, const std::vector<Content>& history,
                               const AnswerSink& sink) {
  const std::string key = KeyOrEnvironment(apiKey, "OPENAI_API_KEY");
  if (key.empty()) {
    return MissingKey(
        "OPENAI_API_KEY is not configured. Please add OPENAI_API_KEY to your .env file",
        kOpenAIName, kOpenAIKeySetting);
  }

  json::OrderedJson messages = json::OrderedJson::array();
  if (!TrimSpace(system_prompt).empty()) {
    json::OrderedJson system;
    system["role"] = "system";
    system["content"] = json::OrderedJson::array({TextPart(system_prompt)});
    messages.push_back(std::move(system));
  }
  for (const Content& turn : history) {
    if (auto message = OpenAiMessage(turn)) messages.push_back(std::move(*message));
  }

  json::OrderedJson body;
  body["model"] = std::string(model);  // sent exactly as the caller chose it
  body["messages"] = std::move(messages);
  json::SetUnlessEmpty(body, "reasoning_effort", reasoningEffortForModel(model));

  ModelClientOptions options;
  options.provider = kOpenAIName;
  options.key_setting = kOpenAIKeySetting;
  options.base_url = endpoints.openai_base_url;
  options.key = key;
  options.headers = {{"Authorization", "Bearer " + key}};
  options.timeout = kOpenAITimeout;
  options.retry = endpoints.retry;
  options.connections = endpoints.connections;
  const ModelClient client(std::move(options));
  if (sink) return StreamOpenAI(ctx, client, std::move(body), sink);
  // The encoder never fails, so there is no marshalling error to report.
  auto reply = client.PostJSON(ctx, "/chat/completions", json::Encode(body));
  if (!reply) return SendFailure(client, reply.error());

  auto response = DecodeOpenAiResponse(reply->body);
  if (!IsSuccess(reply->status)) return StatusFailure(client, response, *reply);
  if (!response) return response.error().Wrap("failed to parse OpenAI response");
  if (response->failure) {
    return client.HTTPFailure("OpenAI API error: " + response->failure->Message, *reply);
  }
  return AnswerOf(*response);
}

}  // namespace corvane::agent
