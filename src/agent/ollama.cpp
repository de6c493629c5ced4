// Local Ollama adapter.

#include <memory>
#include <string>

#include "agent/provider_error.h"
#include "agent/providers.h"
#include "core/json.h"
#include "core/strings.h"
#include "net/client.h"
#include "net/retry.h"

namespace corvane::agent {
namespace {

constexpr const char* kOllamaName = "Ollama";

struct OllamaResponse {
  std::string Response;
  std::string Failure;  // a non-200 status says it first; kept as the reason of an empty answer

  void Decode(json::ObjectReader& r) { r.Field("response", &Response).Field("error", &Failure); }
};

Result<OllamaResponse> decodeOllamaResponse(const std::string& body) {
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

  net::Request request;
  request.method = "POST";
  request.url = endpoints.OllamaBaseURL + "/api/generate";
  request.headers = {{"Content-Type", "application/json"}};
  // The encoder never fails, so there is no marshalling error to report.
  request.body = json::Encode(body);

  // No time-out: a local model on a slow machine may take as long as it
  // needs; the caller's context still ends the wait.
  net::ClientOptions options;
  options.max_response_bytes = net::kMaxModelAnswerBytes;
  const net::Client client(options);
  auto reply = net::DoWithRetry(client, ctx, request, ProviderRetryPolicy(endpoints, kOllamaName));
  if (!reply && reply.error().Is(ErrorKind::kTooLarge)) {
    return TransportFailure(reply.error().Wrap("failed to read Ollama response"), kOllamaName);
  }
  if (!reply) {
    Error failure = TransportFailure(
        reply.error().Wrap("offline Ollama service unavailable at " + endpoints.OllamaBaseURL +
                           " (Make sure Ollama is running)"),
        kOllamaName);
    if (const ProviderError* known = ProviderErrorOf(failure);
        known != nullptr && known->Problem == ProviderProblem::kNetwork) {
      ProviderError detail = *known;
      detail.Message = "make sure Ollama is running at " + endpoints.OllamaBaseURL;
      return failure.WithDetail(std::make_shared<const ProviderError>(std::move(detail)));
    }
    return failure;
  }
  if (reply->status != 200) {
    return HTTPFailure("ollama API error (" + std::to_string(reply->status) + "): " + reply->body,
                       kOllamaName, "", *reply, "");
  }
  auto response = decodeOllamaResponse(reply->body);
  if (!response) return response.error().Wrap("failed to parse Ollama response");
  // An empty answer must not become a turn of the conversation.
  if (TrimSpace(response->Response).empty()) {
    return Declined("empty response from Ollama", kOllamaName, response->Failure);
  }
  return response->Response;
}

}  // namespace corvane::agent
