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

// The refusal for a request that fails either check, or nullopt when both pass.
// A request without Origin passes (local tools send none).
std::optional<HttpResponse> RefuseForeignRequest(const HttpRequest& req, uint16_t port);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_LOCAL_GUARD_H_
