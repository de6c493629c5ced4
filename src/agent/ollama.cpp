// Local Ollama adapter.

#include <memory>
#include <string>

#include "agent/model_client.h"
#include "agent/provider_error.h"
#include "agent/providers.h"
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

}  // namespace

Result<std::string> CallOllama(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view model, std::string_view prompt) {
  json::OrderedJson body;
  body["model"] = model.empty() ? std::string("llama3") : std::string(model);
  body["prompt"] = std::string(prompt);
  body["stream"] = false;

  // No time-out: a local model on a slow machine may take as long as it
  // needs; the caller's context still ends the wait.
  ModelClientOptions options;
  options.provider = kOllamaName;
  options.base_url = endpoints.ollama_base_url;
  options.retry = endpoints.retry;
  const ModelClient client(std::move(options));
  // The encoder never fails, so there is no marshalling error to report.
  auto reply = client.PostJSON(ctx, "/api/generate", json::Encode(body));
  if (!reply && reply.error().Is(ErrorKind::kTooLarge)) {
    return client.TransportFailure(reply.error().Wrap("failed to read Ollama response"));
  }
  if (!reply) {
    Error failure = client.TransportFailure(
        reply.error().Wrap("offline Ollama service unavailable at " + endpoints.ollama_base_url +
                           " (Make sure Ollama is running)"));
    if (const ProviderError* known = ProviderErrorOf(failure);
        known != nullptr && known->problem == ProviderProblem::kNetwork) {
      ProviderError detail = *known;
      detail.Message = "make sure Ollama is running at " + endpoints.ollama_base_url;
      return failure.WithDetail(std::make_shared<const ProviderError>(std::move(detail)));
    }
    return failure;
  }
  if (reply->status != 200) {
    return client.HTTPFailure(
        "ollama API error (" + std::to_string(reply->status) + "): " + reply->body, *reply);
  }
  auto response = DecodeOllamaResponse(reply->body);
  if (!response) return response.error().Wrap("failed to parse Ollama response");
  // An empty answer must not become a turn of the conversation.
  if (TrimSpace(response->Response).empty()) {
    return Declined("empty response from Ollama", kOllamaName, response->failure);
  }
  return response->Response;
}

}  // namespace corvane::agent
