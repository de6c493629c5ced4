#include "agent/gemini_request.h"

#include <optional>
#include <utility>

#include "agent/provider_error.h"
#include "agent/stream/gemini_stream.h"
#include "agent/stream/sse_reader.h"
#include "core/strings.h"
#include "core/url_escape.h"
#include "net/retry.h"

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
  return endpoints.gemini_base_url + "/v1beta/models/" + EscapeURLPathSegment(trimmed_model) + ":" +
         EscapeURLPathSegment(trimmed_action);
}

Result<net::Request> NewRequest(std::string method, std::string endpoint, std::string_view apiKey,
                                std::string body) {
  if (TrimSpace(apiKey).empty()) {
    return MissingKey("Gemini API key is not configured", kGeminiName, kGeminiKeySetting);
  }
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

namespace {

Error SendFailure(const Error& cause) {
  return TransportFailure(cause.Wrap(cause.Is(ErrorKind::kTooLarge) ? "failed to read response body"
                                                                    : "HTTP request failed"),
                          kGeminiName);
}

// A failing status without a readable "error" object.
Error StatusFailure(const net::Request& request, const net::Response& reply) {
  std::string key;
  for (const auto& [name, value] : request.headers) {
    if (name == "x-goog-api-key") key = value;
  }
  return HTTPFailure("Gemini API error: HTTP " + std::to_string(reply.status), kGeminiName,
                     kGeminiKeySetting, reply, key);
}

// A whole (not streamed) answer read.
Result<GenerateContentResponse> ReadReply(const net::Request& request, const net::Response& reply) {
  auto response = DecodeGenerateContentResponse(reply.body);
  const bool failed = reply.status < 200 || reply.status > 299;
  if (failed && (!response || !response->Error)) return StatusFailure(request, reply);
  if (!response) return response.error().Wrap("failed to unmarshal API response");
  return response;
}

}  // namespace

Result<GenerateContentResponse> SendGemini(const Context& ctx, const net::Client& client,
                                           const ProviderEndpoints& endpoints,
                                           const net::Request& request) {
  auto reply = net::DoWithRetry(client, ctx, request, ProviderRetryPolicy(endpoints, kGeminiName));
  if (!reply) return SendFailure(reply.error());
  return ReadReply(request, *reply);
}

Result<GenerateContentResponse> StreamGemini(const Context& ctx, const net::Client& client,
                                             const ProviderEndpoints& endpoints,
                                             net::Request request, const AnswerSink& sink) {
  GeminiStreamDecoder decoder(sink);
  SSEReader reader([&decoder](const SSEEvent& event) { return decoder.OnEvent(event); });
  request.body_sink = reader.Sink();
  auto reply = net::DoWithRetry(client, ctx, request, ProviderRetryPolicy(endpoints, kGeminiName));
  if (decoder.error()) {
    GenerateContentResponse failed;
    failed.Error = decoder.error();
    return failed;
  }
  if (reader.stopped()) return *reader.stopped();
  if (!reply) return SendFailure(reply.error());
  if (reply->status < 200 || reply->status > 299) return ReadReply(request, *reply);
  if (!decoder.done()) {
    return IncompleteAnswer("failed to read response body: the answer ended before its finish",
                            kGeminiName);
  }
  return decoder.whole();
}

Error GeminiAPIFailure(std::string message, const GenerateContentResponse::APIError& error,
                       std::string_view key) {
  ProviderError detail;
  detail.Provider = kGeminiName;
  detail.status = static_cast<long>(error.Code);
  detail.problem = ProblemForStatus(detail.status);
  detail.Message = WithoutKey(error.Message, key);
  detail.setting = kGeminiKeySetting;
  return ProviderFailure(WithoutKey(std::move(message), key), std::move(detail));
}

Result<std::string> GeminiAnswerText(const GenerateContentResponse& response,
                                     std::string_view empty_message) {
  if (!response.block_reason.empty()) {
    std::string why = "the prompt was blocked (" + response.block_reason + ")";
    if (!response.block_reason_message.empty()) why += ": " + response.block_reason_message;
    return Declined("Gemini blocked the prompt: " + response.block_reason, kGeminiName,
                    std::move(why));
  }
  for (const GenerateContentResponse::Candidate& candidate : response.Candidates) {
    for (const std::string& text : candidate.part_texts) {
      if (!TrimSpace(text).empty()) return text;
    }
  }
  // Stopped for a reason other than the natural end: the answer was
  // withheld (SAFETY, RECITATION, BLOCKLIST, PROHIBITED_CONTENT, SPII, OTHER).
  if (!response.Candidates.empty()) {
    const GenerateContentResponse::Candidate& first = response.Candidates.front();
    if (!first.finish_reason.empty() && first.finish_reason != "STOP") {
      std::string why = "the answer was withheld (" + first.finish_reason + ")";
      if (!first.finish_message.empty()) why += ": " + first.finish_message;
      return Declined(std::string(empty_message) + " (finish reason " + first.finish_reason + ")",
                      kGeminiName, std::move(why));
    }
  }
  return Declined(std::string(empty_message), kGeminiName, "");
}

}  // namespace corvane::agent
