// Anthropic messages adapter.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/model_client.h"
#include "agent/provider_error.h"
#include "agent/provider_key.h"
#include "agent/providers.h"
#include "agent/stream/claude_stream.h"
#include "agent/stream/sse_reader.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

constexpr const char* kAnthropicName = "Anthropic";
constexpr const char* kAnthropicKeySetting = "ANTHROPIC_API_KEY";
constexpr int kClaudeMaxTokens = 16384;
// Long answers with up to 16,384 output tokens may take many minutes.
constexpr std::chrono::seconds kClaudeTimeout{5400};
constexpr const char* kAnthropicVersion = "2023-06-01";
constexpr const char* kVoiceMarker = "\n[Voice Audio Message Attached]\n";
constexpr const char* kMaxTokensNotice =
    "\n\n---\nОтвет остановлен, потому что достигнут максимальный объём 16 384 токена. "
    "Напишите «Продолжай», чтобы получить продолжение.";

struct ClaudeBlock {
  std::string Type;
  std::string Text;

  void Decode(json::ObjectReader& r) { r.Field("type", &Type).Field("text", &Text); }
};

struct ClaudeError {
  std::string Message;
  std::string Type;

  void Decode(json::ObjectReader& r) { r.Field("message", &Message).Field("type", &Type); }
};

struct ClaudeResponse {
  std::vector<ClaudeBlock> Content;
  std::string StopReason;
  std::optional<ClaudeError> failure;

  void Decode(json::ObjectReader& r) {
    r.ObjectList("content", &Content).Field("stop_reason", &StopReason).Object("error", &failure);
  }
};

bool IsClaudeImageType(const std::string& type) {
  return type == "image/jpeg" || type == "image/png" || type == "image/gif" || type == "image/webp";
}

// One turn as an Anthropic message. Claude takes images but not audio, so a
// recording leaves only a marker in the text; other attachments are dropped.
// A turn left empty gives null: the service rejects empty content, so the
// caller leaves it out.
std::optional<json::OrderedJson> ClaudeMessage(const Content& turn) {
  std::string text;
  json::OrderedJson images = json::OrderedJson::array();
  for (const Part& part : turn.Parts) {
    if (!part.Text.empty()) {
      text += part.Text;
      text += '\n';
    }
    if (!part.InlineData) continue;
    std::string type = ToLowerASCII(part.InlineData->MimeType);
    if (type == "image/jpg") type = "image/jpeg";
    if (IsClaudeImageType(type)) {
      json::OrderedJson source;
      source["type"] = "base64";
      source["media_type"] = type;
      source["data"] = part.InlineData->Data;
      json::OrderedJson block;
      block["type"] = "image";
      block["source"] = std::move(source);
      images.push_back(std::move(block));
    } else if (type.starts_with("audio/")) {
      text += kVoiceMarker;
    }
  }

  json::OrderedJson message;
  message["role"] = turn.Role == "model" ? std::string("assistant") : turn.Role;
  std::string trimmed = TrimSpace(text);
  if (trimmed.empty() && images.empty()) return std::nullopt;
  if (images.empty()) {
    message["content"] = std::move(trimmed);
    return message;
  }
  json::OrderedJson blocks = json::OrderedJson::array();
  if (!trimmed.empty()) {
    json::OrderedJson block;
    block["type"] = "text";
    block["text"] = std::move(trimmed);
    blocks.push_back(std::move(block));
  }
  for (auto& image : images) blocks.push_back(std::move(image));
  message["content"] = std::move(blocks);
  return message;
}

Result<ClaudeResponse> DecodeClaudeResponse(const std::string& body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();
  ClaudeResponse response;
  CORVANE_RETURN_IF_ERROR(json::DecodeValue(*document, json::DecodeMode::kLenient, &response));
  return response;
}

Error SendFailure(const ModelClient& client, const Error& cause) {
  if (cause.Is(ErrorKind::kTooLarge)) {
    return client.TransportFailure(cause.Wrap("failed to read Anthropic response"));
  }
  return client.TransportFailure(cause.Wrap("failed to send request to Anthropic"));
}

Error APIFailure(const ModelClient& client, const Result<ClaudeResponse>& response,
                 const net::Response& reply) {
  const std::string message =
      response && response->failure
          ? "Claude API error (" + response->failure->Type + "): " + response->failure->Message
          : "Claude API error: HTTP " + std::to_string(reply.status);
  return client.HTTPFailure(message, reply);
}

// The answer of a message that carries no error object.
Result<std::string> AnswerOf(const ClaudeResponse& response) {
  std::string answer;
  for (const ClaudeBlock& block : response.Content) {
    if (block.Type == "text") answer += block.Text;
  }
  // A refusal may come with part of an answer; none of it is shown.
  if (response.StopReason == "refusal") {
    return Declined("Claude declined to answer (stop reason \"refusal\")", kAnthropicName,
                    "it stopped the answer for safety reasons");
  }
  if (TrimSpace(answer).empty()) {
    return Declined("empty response from Claude API", kAnthropicName, "");
  }
  // Tell the patient the answer was cut and how to get the rest.
  if (response.StopReason == "max_tokens") answer += kMaxTokensNotice;
  return answer;
}

// The HTTP status Anthropic gives each error type, for an error that comes
// in the middle of a streamed answer (after its 200).
long StatusForErrorType(const std::string& type) {
  if (type == "invalid_request_error") return 400;
  if (type == "authentication_error") return 401;
  if (type == "permission_error") return 403;
  if (type == "not_found_error") return 404;
  if (type == "request_too_large") return 413;
  if (type == "rate_limit_error") return 429;
  if (type == "overloaded_error") return 529;
  return 500;  // api_error, and kinds added later
}

// The same request with "stream": true; the events are read into one
// message and checked as one.
Result<std::string> StreamClaude(const Context& ctx, const ModelClient& client,
                                 json::OrderedJson body, const AnswerSink& sink) {
  body["stream"] = true;
  ClaudeStreamDecoder decoder(sink);
  SSEReader reader([&decoder](const SSEEvent& event) { return decoder.OnEvent(event); });
  auto reply = client.PostJSON(ctx, "/v1/messages", json::Encode(body), reader.Sink());
  const ClaudeStreamOutcome& outcome = decoder.outcome();
  if (outcome.error_body) {
    auto response = DecodeClaudeResponse(*outcome.error_body);
    net::Response said;
    said.status = StatusForErrorType(response && response->failure ? response->failure->Type : "");
    said.body = *outcome.error_body;
    return APIFailure(client, response, said);
  }
  if (reader.stopped()) return *reader.stopped();
  if (!reply) return SendFailure(client, reply.error());
  if (!IsSuccess(reply->status)) {
    return APIFailure(client, DecodeClaudeResponse(reply->body), *reply);
  }
  if (!outcome.done) {
    return IncompleteAnswer(
        "failed to read Anthropic response: the answer ended before message_stop", kAnthropicName);
  }
  ClaudeResponse response;
  if (outcome.any_text_block) response.Content.push_back(ClaudeBlock{"text", outcome.text});
  response.StopReason = outcome.stop_reason;
  return AnswerOf(response);
}

}  // namespace

std::string MapClaudeModel(std::string_view input_model) {
  const std::string trimmed = TrimSpace(input_model);
  const std::string name = ToLowerASCII(trimmed);
  if (name == "claude-fable-5" || name == "fable") return "claude-fable-5";
  if (name == "claude-opus-5" || name == "opus") return "claude-opus-5";
  if (name == "claude-sonnet-5" || name == "sonnet") return "claude-sonnet-5";
  if (name == "claude-haiku-4-5" || name == "haiku") return "claude-haiku-4-5-20251001";
  // A full Claude name we do not know is passed through as the user wrote it.
  if (name.starts_with("claude-")) return trimmed;
  if (name.find("fable") != std::string::npos) return "claude-fable-5";
  if (name.find("opus") != std::string::npos) return "claude-opus-5";
  if (name.find("sonnet") != std::string::npos || name.find("haiku") == std::string::npos) {
    return "claude-sonnet-5";
  }
  return "claude-haiku-4-5-20251001";
}

Result<std::string> CallClaude(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view system_prompt, const std::vector<Content>& history,
                               const AnswerSink& sink) {
  const std::string key = KeyOrEnvironment(apiKey, "ANTHROPIC_API_KEY");
  if (key.empty()) {
    return MissingKey("ANTHROPIC_API_KEY is not set in environment or .env file", kAnthropicName,
                      kAnthropicKeySetting);
  }

  json::OrderedJson body;
  body["model"] = MapClaudeModel(model);
  body["max_tokens"] = kClaudeMaxTokens;
  if (!TrimSpace(system_prompt).empty()) body["system"] = std::string(system_prompt);
  json::OrderedJson messages = json::OrderedJson::array();
  for (const Content& turn : history) {
    if (auto message = ClaudeMessage(turn)) messages.push_back(std::move(*message));
  }
  body["messages"] = std::move(messages);

  ModelClientOptions options;
  options.provider = kAnthropicName;
  options.key_setting = kAnthropicKeySetting;
  options.base_url = endpoints.anthropic_base_url;
  options.key = key;
  options.headers = {{"x-api-key", key}, {"anthropic-version", kAnthropicVersion}};
  options.timeout = kClaudeTimeout;
  options.retry = endpoints.retry;
  options.connections = endpoints.connections;
  const ModelClient client(std::move(options));
  if (sink) return StreamClaude(ctx, client, std::move(body), sink);
  // The encoder never fails, so there is no marshalling error to report.
  auto reply = client.PostJSON(ctx, "/v1/messages", json::Encode(body));
  if (!reply) return SendFailure(client, reply.error());

  auto response = DecodeClaudeResponse(reply->body);
  if (!IsSuccess(reply->status) || (response && response->failure)) {
    return APIFailure(client, response, *reply);
  }
  if (!response) return response.error().Wrap("failed to unmarshal Anthropic response");
  return AnswerOf(*response);
}

}  // namespace corvane::agent
