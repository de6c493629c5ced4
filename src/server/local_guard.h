#ifndef CORVANE_SERVER_LOCAL_GUARD_H_
#define CORVANE_SERVER_LOCAL_GUARD_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/http_message.h"

namespace corvane::server {

// Any web page the patient visits can make the browser send requests to the
// local port. These checks keep other sites out without changing anything
// for the page itself.

// DNS rebinding: the Host must name the loopback interface and our port
// ("127.0.0.1:<port>", "localhost:<port>" or "[::1]:<port>", any case).
bool IsLocalHost(std::string_view host, uint16_t port);

// Cross-site requests: an Origin, when sent, must be the page's own
// ("http://127.0.0.1:<port>" or "http://localhost:<port>").
bool IsLocalOrigin(std::string_view origin, uint16_t port);

// Embedding and framing: a browser says where a request comes from in
// Sec-Fetch-Site. True for a request from another site ("cross-site" or
// "same-site", such as another port of this machine), unless it is a
// top-level navigation (GET or HEAD) to the page "/" itself.
bool IsFetchFromAnotherSite(const HttpRequest& req);

// The refusal for a request that fails any of these checks, or nullopt when
// all pass. A request without Origin or Sec-Fetch-Site passes (local tools
// send neither).
std::optional<HttpResponse> RefuseForeignRequest(const HttpRequest& req, uint16_t port);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_LOCAL_GUARD_H_
