#include "agent/gemini_request.h"

#include <utility>

#include "core/strings.h"

namespace corvane::agent {

namespace {

bool KeptInPathSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    // Reserved characters that a path segment may carry as they are; "/",
    // ";", "," and "?" are escaped.
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of("/?#") == std::string::npos;
}

}  // namespace

std::string PathEscape(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInPathSegment(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Result<std::string> Endpoint(const ProviderEndpoints& endpoints, std::string_view model,
                             std::string_view action) {
  const std::string trimmed_model = TrimSpace(model);
  if (!ValidName(trimmed_model)) return Error("invalid Gemini model");
  const std::string trimmed_action = TrimSpace(action);
  if (!ValidName(trimmed_action)) return Error("invalid Gemini action");
  return endpoints.GeminiBaseURL + "/v1beta/models/" + PathEscape(trimmed_model) + ":" +
         PathEscape(trimmed_action);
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
