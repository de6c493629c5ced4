// Local Ollama adapter.

#include <string>

#include "agent/providers.h"
#include "core/json.h"
#include "net/client.h"

namespace corvane::agent {
namespace {

struct OllamaResponse {
  std::string Response;
  std::string Failure;  // read but not acted on: a non-200 status says it first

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
  auto reply = client.Do(ctx, request);
  if (!reply && reply.error().Is(ErrorKind::kTooLarge)) {
    return reply.error().Wrap("failed to read Ollama response");
  }
  if (!reply) {
    return reply.error().Wrap("offline Ollama service unavailable at " + endpoints.OllamaBaseURL +
                              " (Make sure Ollama is running)");
  }
  if (reply->status != 200) {
    return Error("ollama API error (" + std::to_string(reply->status) + "): " + reply->body);
  }
  auto response = decodeOllamaResponse(reply->body);
  if (!response) return response.error().Wrap("failed to parse Ollama response");
  return response->Response;
}

}  // namespace corvane::agent
