// Local Ollama adapter.

#include <memory>
#include <optional>
#include <string>

#include "agent/model_client.h"
#include "agent/provider_error.h"
#include "agent/providers.h"
#include "agent/stream/ndjson_reader.h"
#include "agent/stream/ollama_stream.h"
#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

constexpr const char* kOllamaName = "Ollama";

struct OllamaResponse {
  std::string Response;
  std::string failure;  // a non-200 status says it first; kept as the reason of an empty answer

  void Decode(json::ObjectReader& r) { r.Field("response", &Response).Field("error", &failure); }
};

Result<OllamaResponse> DecodeOllamaResponse(const std::string& body) {
  auto document = json::ParseDocument(body);
  if (!document) return document.error();
  OllamaResponse response;
  CORVANE_RETURN_IF_ERROR(json::DecodeValue(*document, json::DecodeMode::kLenient, &response));
  return response;
}

Error SendFailure(const ModelClient& client, const ProviderEndpoints& endpoints,
                  const Error& cause) {
  if (cause.Is(ErrorKind::kTooLarge)) {
    return client.TransportFailure(cause.Wrap("failed to read Ollama response"));
  }
  Error failure = client.TransportFailure(cause.Wrap("offline Ollama service unavailable at " +
                                                     endpoints.ollama_base_url +
                                                     " (Make sure Ollama is running)"));
  if (const ProviderError* known = ProviderErrorOf(failure);
      known != nullptr && known->problem == ProviderProblem::kNetwork) {
    ProviderError detail = *known;
    detail.Message = "make sure Ollama is running at " + endpoints.ollama_base_url;
    return failure.WithDetail(std::make_shared<const ProviderError>(std::move(detail)));
  }
  return failure;
}

Error StatusFailure(const ModelClient& client, const net::Response& reply) {
  return client.HTTPFailure(
      "ollama API error (" + std::to_string(reply.status) + "): " + reply.body, reply);
}

Result<std::string> AnswerOf(const OllamaResponse& response) {
  // An empty answer must not become a turn of the conversation.
  if (TrimSpace(response.Response).empty()) {
    return Declined("empty response from Ollama", kOllamaName, response.failure);
  }
  return response.Response;
}

}  // namespace

Result<std::string> CallOllama(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view model, std::string_view prompt,
                               const AnswerSink& sink) {
  json::OrderedJson body;
  body["model"] = model.empty() ? std::string("llama3") : std::string(model);
  body["prompt"] = std::string(prompt);
  body["stream"] = static_cast<bool>(sink);

  // No time-out: a local model on a slow machine may take as long as it
  // needs; the caller's context still ends the wait.
  ModelClientOptions options;
  options.provider = kOllamaName;
  options.base_url = endpoints.ollama_base_url;
  options.retry = endpoints.retry;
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
  auto reply = client.PostJSON(ctx, "/api/generate", json::Encode(body), std::move(bytes_sink));
  if (reply && reply->status == 200 && reader && !stopped) {
    if (Status last = reader->Finish(); !last) stopped = last.error();
  }
  if (decoder && decoder->outcome().error_line) {
    // The status a whole answer would have carried for the same failure.
    net::Response said;
    said.status = 500;
    said.body = *decoder->outcome().error_line;
    return StatusFailure(client, said);
  }
  if (stopped) return *stopped;
  if (!reply) return SendFailure(client, endpoints, reply.error());
  if (reply->status != 200) return StatusFailure(client, *reply);
  if (decoder) {
    if (!decoder->outcome().done) {
      return IncompleteAnswer(
          "failed to read Ollama response: the answer ended before its \"done\" line", kOllamaName);
    }
    return AnswerOf(OllamaResponse{decoder->outcome().response, ""});
  }
  auto response = DecodeOllamaResponse(reply->body);
  if (!response) return response.error().Wrap("failed to parse Ollama response");
  return AnswerOf(*response);
}

}  // namespace corvane::agent
