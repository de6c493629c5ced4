// Local Ollama adapter: /api/chat with the system prompt and the
// conversation.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/model_client.h"
#include "agent/ollama_failure.h"
#include "agent/provider_error.h"
#include "agent/providers.h"
#include "agent/stream/ndjson_reader.h"
#include "agent/stream/ollama_stream.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

constexpr const char* kDefaultOllamaModel = "llama3";

struct OllamaMessage {
  std::string Content;

  void Decode(json::ObjectReader& r) { r.Field("content", &Content); }
};

struct OllamaResponse {
  OllamaMessage Message;
  std::string failure;  // a non-200 status says it first; kept as the reason of an empty answer

  void Decode(json::ObjectReader& r) { r.Object("message", &Message).Field("error", &failure); }
};

Result<OllamaResponse> DecodeOllamaResponse(const std::string& body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();
  OllamaResponse response;
  CORVANE_RETURN_IF_ERROR(json::DecodeValue(*document, json::DecodeMode::kLenient, &response));
  return response;
}

// One conversation turn as an Ollama message: its texts joined, its photos
// as bare Base64 in "images". Recordings are left out: Ollama takes none.
json::OrderedJson MessageOf(const Content& turn) {
  std::string text;
  json::OrderedJson images = json::OrderedJson::array();
  for (const Part& part : turn.Parts) {
    if (!part.Text.empty()) {
      if (!text.empty()) text += "\n\n";
      text += part.Text;
    } else if (part.InlineData && ToLowerASCII(part.InlineData->MimeType).starts_with("image/")) {
      images.push_back(part.InlineData->Data);
    }
  }
  json::OrderedJson message = json::OrderedJson::object();
  message["role"] = turn.Role == "model" ? "assistant" : "user";
  message["content"] = std::move(text);
  if (!images.empty()) message["images"] = std::move(images);
  return message;
}

Error SendFailure(const ModelClient& client, const ProviderEndpoints& endpoints,
                  const Error& cause) {
  if (cause.Is(ErrorKind::kTooLarge)) {
    return client.TransportFailure(cause.Wrap("failed to read Ollama response"));
  }
  return OllamaUnreachable(client.TransportFailure(cause.Wrap(
                               "offline Ollama service unavailable at " +
                               endpoints.ollama_base_url + " (Make sure Ollama is running)")),
                           endpoints.ollama_base_url);
}

Error StatusFailure(const ProviderEndpoints& endpoints, const std::string& model,
                    const net::Response& reply) {
  return OllamaStatusFailure(
      "ollama API error (" + std::to_string(reply.status) + "): " + reply.body, reply, model,
      endpoints.ollama_base_url);
}

Result<std::string> AnswerOf(const std::string& content, const std::string& failure) {
  // An empty answer must not become a turn of the conversation.
  if (TrimSpace(content).empty()) {
    return Declined("empty response from Ollama", kOllamaName, failure);
  }
  return content;
}

}  // namespace

Result<std::string> CallOllama(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view model, std::string_view system_prompt,
                               const std::vector<Content>& history, const AnswerSink& sink) {
  const std::string name = model.empty() ? std::string(kDefaultOllamaModel) : std::string(model);
  json::OrderedJson messages = json::OrderedJson::array();
  if (!system_prompt.empty()) {
    messages.push_back({{"role", "system"}, {"content", std::string(system_prompt)}});
  }
  for (const Content& turn : history) messages.push_back(MessageOf(turn));
  json::OrderedJson body;
  body["model"] = name;
  body["messages"] = std::move(messages);
  body["stream"] = static_cast<bool>(sink);

  // No time-out: a local model on a slow machine may take as long as it
  // needs; the caller's context still ends the wait.
  ModelClientOptions options;
  options.provider = kOllamaName;
  options.base_url = endpoints.ollama_base_url;
  options.retry = endpoints.retry;
  options.connections = endpoints.connections;
  const ModelClient client(std::move(options));

  std::optional<OllamaStreamDecoder> decoder;
  std::optional<NDJSONReader> reader;
  std::optional<Error> stopped;  // by the reader or the taker, not the network
  net::BodySink bytes_sink;
  if (sink) {
    decoder.emplace(sink);
    reader.emplace([&decoder](std::string_view line) { return decoder->OnLine(line); });
    bytes_sink = [&](std::string_view bytes) {
      Status fed = reader->Feed(bytes);
      if (!fed) stopped = fed.error();
      return fed;
    };
  }
  // The encoder never fails, so there is no marshalling error to report.
  auto reply = client.PostJSON(ctx, "/api/chat", json::Encode(body), std::move(bytes_sink));
  if (reply && reply->status == 200 && reader && !stopped) {
    if (Status last = reader->Finish(); !last) stopped = last.error();
  }
  if (decoder && decoder->outcome().error_line) {
    // The status a whole answer would have carried for the same failure.
    net::Response said;
    said.status = 500;
    said.body = *decoder->outcome().error_line;
    return StatusFailure(endpoints, name, said);
  }
  if (stopped) return *stopped;
  if (!reply) return SendFailure(client, endpoints, reply.error());
  if (reply->status != 200) return StatusFailure(endpoints, name, *reply);
  if (decoder) {
    if (!decoder->outcome().done) {
      return IncompleteAnswer(
          "failed to read Ollama response: the answer ended before its \"done\" line", kOllamaName);
    }
    return AnswerOf(decoder->outcome().response, "");
  }
  auto response = DecodeOllamaResponse(reply->body);
  if (!response) return response.error().Wrap("failed to parse Ollama response");
  return AnswerOf(response->Message.Content, response->failure);
}

}  // namespace corvane::agent
