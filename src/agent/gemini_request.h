#ifndef CORVANE_AGENT_GEMINI_REQUEST_H_
#define CORVANE_AGENT_GEMINI_REQUEST_H_

#include <string>
#include <string_view>

#include "agent/generate_content.h"
#include "agent/provider_endpoints.h"
#include "agent/stream/answer_sink.h"
#include "core/context.h"
#include "core/result.h"
#include "net/client.h"
#include "net/request.h"

namespace corvane::agent {

inline constexpr const char* kGeminiName = "Gemini";
// GOOGLE_API_KEY is read when this one is unset.
inline constexpr const char* kGeminiKeySetting = "GEMINI_API_KEY";

// The URL of a Gemini model action:
// <GeminiBaseURL>/v1beta/models/<model>:<action>, each name escaped as a
// path segment. A name that is blank or holds "/", "?" or "#" is refused, so
// it can never point the request at another path, query or fragment.
Result<std::string> Endpoint(const ProviderEndpoints& endpoints, std::string_view model,
                             std::string_view action);

// A JSON request to a Gemini endpoint. The key travels in the
// x-goog-api-key header, never in the URL, so it stays out of URLs that
// proxies and error texts may show.
Result<net::Request> NewRequest(std::string method, std::string endpoint, std::string_view apiKey,
                                std::string body);

// A Gemini answer, fetched with retries and decoded. Fails with "HTTP
// request failed: %w", "failed to read response body: %w", "failed to
// unmarshal API response: %w", or "Gemini API error: HTTP %d" for a failing
// status without a readable "error" object; an "error" object comes back
// for the caller to word (see GeminiAPIFailure).
Result<GenerateContentResponse> SendGemini(const Context& ctx, const net::Client& client,
                                           const ProviderEndpoints& endpoints,
                                           const net::Request& request);

// The same for a request to :streamGenerateContent?alt=sse: the text goes
// to `sink` as it arrives, and the chunks come back as one answer with the
// whole text (an "error" object sent mid-way included), failing as
// SendGemini does, or when the stream ends before a finish reason.
Result<GenerateContentResponse> StreamGemini(const Context& ctx, const net::Client& client,
                                             const ProviderEndpoints& endpoints,
                                             net::Request request, const AnswerSink& sink);

// An "error" object of a Gemini answer as an Error with `message` as text;
// its code is the HTTP status it stands for.
Error GeminiAPIFailure(std::string message, const GenerateContentResponse::APIError& error,
                       std::string_view key);

// The model's text in a Gemini answer: the first part with text that is
// not blank. A blocked prompt or a candidate stopped with nothing (SAFETY,
// RECITATION, ...) fails as declined with the service's reason;
// `empty_message` is the error text when there is no text at all.
Result<std::string> GeminiAnswerText(const GenerateContentResponse& response,
                                     std::string_view empty_message);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_GEMINI_REQUEST_H_
