// OpenAI chat-completions adapter.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/provider_key.h"
#include "agent/providers.h"
#include "core/json.h"
#include "core/strings.h"
#include "net/client.h"

namespace corvane::agent {
namespace {

constexpr std::chrono::seconds kOpenAITimeout{90};

struct OpenAIMessage {
  std::string Content;

  void Decode(json::ObjectReader& r) { r.Field("content", &Content); }
};

struct OpenAIChoice {
  OpenAIMessage Message;

  void Decode(json::ObjectReader& r) { r.Object("message", &Message); }
};

struct OpenAIError {
  json::OrderedJson Code;  // a string or a number, depending on the error
  std::string Message;

  void Decode(json::ObjectReader& r) { r.Field("code", &Code).Field("message", &Message); }
};

struct OpenAIChatResponse {
  std::vector<OpenAIChoice> Choices;
  std::optional<OpenAIError> Failure;

  void Decode(json::ObjectReader& r) {
    r.ObjectList("choices", &Choices).Object("error", &Failure);
  }
};

json::OrderedJson textPart(std::string_view text) {
  json::OrderedJson part;
  part["type"] = "text";
  json::SetUnlessEmpty(part, "text", text);
  return part;
}

// One turn as a chat message: text and images; recordings are dropped (the
// dispatcher has already added their transcript to the text).
json::OrderedJson openAIMessage(const Content& turn) {
  json::OrderedJson parts = json::OrderedJson::array();
  for (const Part& part : turn.Parts) {
    if (!part.Text.empty()) parts.push_back(textPart(part.Text));
    if (part.InlineData && ToLowerASCII(part.InlineData->MimeType).starts_with("image/")) {
      json::OrderedJson image_url;
      image_url["url"] = "data:" + part.InlineData->MimeType + ";base64," + part.InlineData->Data;
      json::OrderedJson image;
      image["type"] = "image_url";
      image["image_url"] = std::move(image_url);
      parts.push_back(std::move(image));
    }
  }
  json::OrderedJson message;
  message["role"] = turn.Role == "model" ? std::string("assistant") : turn.Role;
  // A turn with nothing OpenAI can take is still sent, with null content.
  message["content"] = parts.empty() ? json::OrderedJson(nullptr) : std::move(parts);
  return message;
}

Result<OpenAIChatResponse> decodeOpenAIResponse(const std::string& body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();
  OpenAIChatResponse response;
  CORVANE_RETURN_IF_ERROR(json::DecodeValue(*document, json::DecodeMode::kLenient, &response));
  return response;
}

}  // namespace

std::string reasoningEffortForModel(std::string_view model) {
  return ToLowerASCII(TrimSpace(model)) == "gpt-5.6-sol" ? "low" : "";
}

Result<std::string> CallOpenAI(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view systemPrompt, const std::vector<Content>& history) {
  const std::string key = keyOrEnvironment(apiKey, "OPENAI_API_KEY");
  if (key.empty()) {
    return Error("OPENAI_API_KEY is not configured. Please add OPENAI_API_KEY to your .env file");
  }

  json::OrderedJson messages = json::OrderedJson::array();
  json::OrderedJson system;
  system["role"] = "system";
  system["content"] = json::OrderedJson::array({textPart(systemPrompt)});
  messages.push_back(std::move(system));
  for (const Content& turn : history) messages.push_back(openAIMessage(turn));

  json::OrderedJson body;
  body["model"] = std::string(model);  // sent exactly as the caller chose it
  body["messages"] = std::move(messages);
  json::SetUnlessEmpty(body, "reasoning_effort", reasoningEffortForModel(model));

  net::Request request;
  request.method = "POST";
  request.url = endpoints.OpenAIBaseURL + "/chat/completions";
  request.headers = {
      {"Authorization", "Bearer " + key},
      {"Content-Type", "application/json"},
  };
  // The encoder never fails, so there is no marshalling error to report.
  request.body = json::Encode(body);

  net::ClientOptions options;
  options.timeout = kOpenAITimeout;
  options.max_response_bytes = net::kMaxModelAnswerBytes;
  const net::Client client(options);
  auto reply = client.Do(ctx, request);
  if (!reply) {
    if (reply.error().Is(ErrorKind::kTooLarge)) {
      return reply.error().Wrap("failed to read OpenAI response");
    }
    return reply.error().Wrap("OpenAI API HTTP error");
  }

  // The status is not looked at: OpenAI reports failures in the body.
  auto response = decodeOpenAIResponse(reply->body);
  if (!response) return response.error().Wrap("failed to parse OpenAI response");
  if (response->Failure) return Error("OpenAI API error: " + response->Failure->Message);
  if (response->Choices.empty()) return Error("empty response received from OpenAI API");
  return response->Choices.front().Message.Content;
}

}  // namespace corvane::agent
