#include "agent/gemini_request.h"

#include <utility>

#include "core/strings.h"
#include "core/url_escape.h"

namespace corvane::agent {

namespace {

bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of("/?#") == std::string::npos;
}

}  // namespace

Result<std::string> Endpoint(const ProviderEndpoints& endpoints, std::string_view model,
                             std::string_view action) {
  const std::string trimmed_model = TrimSpace(model);
  if (!ValidName(trimmed_model)) return Error("invalid Gemini model");
  const std::string trimmed_action = TrimSpace(action);
  if (!ValidName(trimmed_action)) return Error("invalid Gemini action");
  return endpoints.GeminiBaseURL + "/v1beta/models/" + EscapeURLPathSegment(trimmed_model) + ":" +
         EscapeURLPathSegment(trimmed_action);
}

Result<net::Request> NewRequest(std::string method, std::string endpoint, std::string_view apiKey,
                                std::string body) {
  if (TrimSpace(apiKey).empty()) return Error("Gemini API key is not configured");
  net::Request request;
  request.method = std::move(method);
  request.url = std::move(endpoint);
  request.headers = {
      {"Content-Type", "application/json"},
      {"x-goog-api-key", std::string(apiKey)},
  };
  request.body = std::move(body);
  return request;
}

}  // namespace corvane::agent
