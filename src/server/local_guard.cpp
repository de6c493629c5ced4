#include "server/local_guard.h"

#include <string>

#include "server/reply.h"

namespace corvane::server {

bool IsLocalHost(std::string_view host, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (EqualsIgnoreCase(host, std::string(name) + suffix)) return true;
  }
  return false;
}

bool IsLocalOrigin(std::string_view origin, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool IsFetchFromAnotherSite(const HttpRequest& req) {
  const std::string site = req.Header("Sec-Fetch-Site");
  if (!EqualsIgnoreCase(site, "cross-site") && !EqualsIgnoreCase(site, "same-site")) return false;
  // A link on another site may still open the page itself in a tab.
  const bool top_level_navigation = EqualsIgnoreCase(req.Header("Sec-Fetch-Mode"), "navigate") &&
                                    EqualsIgnoreCase(req.Header("Sec-Fetch-Dest"), "document") &&
                                    (req.method == "GET" || req.method == "HEAD");
  return !(top_level_navigation && req.path == "/");
}

std::optional<HttpResponse> RefuseForeignRequest(const HttpRequest& req, uint16_t port) {
  HttpResponse refusal;
  // A repeated Host is ambiguous, so it is refused like a foreign one.
  if (req.headers.Count("Host") != 1 || !IsLocalHost(req.Header("Host"), port)) {
    WriteHTTPError(refusal, 403, "Forbidden: unexpected Host header");
    return refusal;
  }
  size_t origins = req.headers.Count("Origin");
  if (origins > 1 || (origins == 1 && !IsLocalOrigin(req.Header("Origin"), port))) {
    WriteHTTPError(refusal, 403, "Forbidden: cross-origin request");
    return refusal;
  }
  if (IsFetchFromAnotherSite(req)) {
    WriteHTTPError(refusal, 403, "Forbidden: cross-site request");
    return refusal;
  }
  return std::nullopt;
}

}  // namespace corvane::server
