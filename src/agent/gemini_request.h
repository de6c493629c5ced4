#ifndef CORVANE_AGENT_GEMINI_REQUEST_H_
#define CORVANE_AGENT_GEMINI_REQUEST_H_

#include <string>
#include <string_view>

#include "agent/provider_endpoints.h"
#include "core/result.h"
#include "net/request.h"

namespace corvane::agent {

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

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_GEMINI_REQUEST_H_
