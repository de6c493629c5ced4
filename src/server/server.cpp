#include "server/server.h"

#include <string>

#include "core/strings.h"
#include "core/url_escape.h"
#include "server/local_guard.h"
#include "server/reply.h"
#include "server/url_path.h"

namespace corvane::server {

namespace {

// 301 to `path` with the request's query kept. A browser following it by
// GET or HEAD also gets a link to click, as is customary.
HttpResponse MovedPermanently(const HttpRequest& req, std::string_view path) {
  std::string location = EscapeURLPath(path);
  if (!req.query.empty()) location += "?" + req.query;
  HttpResponse res;
  res.status = 301;
  res.SetHeader("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return res;
}

}  // namespace

std::span<const Server::Route> Server::routes() {
  // A null endpoint is one whose components are not built yet; it keeps its
  // method rule and otherwise answers 404 (see notServedYet).
  // The drafts endpoint answers 503 to every method while the journal has no
  // transaction store, so it takes any method and sorts them out itself.
  // clang-format off
  static constexpr Route kRoutes[] = {
      // path                        prefix  methods            endpoint
      {"/api/chat",                  false,  Methods::kPost,    &Server::handleChat},
      {"/api/transcribe-openai",     false,  Methods::kPost,    &Server::handleOpenAITranscription},
      {"/api/status",                false,  Methods::kAny,     &Server::handleStatus},
      {"/api/model",                 false,  Methods::kPost,    &Server::handleModel},
      {"/api/patient-images/",       true,   Methods::kAny,     &Server::handleServeImage},
      {"/api/sanitize-input",        false,  Methods::kPost,    &Server::handleSanitizeInput},
      {"/api/second-opinion/save",   false,  Methods::kPost,    &Server::handleSaveSecondOpinion},
      {"/api/report/save",           false,  Methods::kPost,    &Server::handleSaveReport},
      {"/api/journal/confirm",       false,  Methods::kPost,    &Server::handleJournalConfirm},
      {"/api/journal/drafts",        false,  Methods::kAny,     &Server::handleJournalDrafts},
      {"/api/exit",                  false,  Methods::kPost,    &Server::handleExit},
      {"/",                          false,  Methods::kAny,     &Server::servePage},
  };
  // clang-format on
  return kRoutes;
}

bool Server::Accepts(Methods methods, std::string_view method) {
  switch (methods) {
    case Methods::kAny:
      return true;
    case Methods::kPost:
      return method == "POST";
    case Methods::kGetPost:
      return method == "GET" || method == "POST";
  }
  return false;
}

HttpResponse Server::Handle(HttpRequest& req) {
  if (auto refusal = RefuseForeignRequest(req, Port)) return std::move(*refusal);

  // Routes compare canonical paths; "//x", "/./x" or "/a/../x" are sent to
  // their canonical form first. CONNECT names a host, not a path.
  if (req.method != "CONNECT") {
    std::string canonical = CanonicalPath(req.path);
    if (canonical != req.path) return MovedPermanently(req, canonical);
  }
  // The folder route also owns its name without the trailing slash.
  for (const Route& route : routes()) {
    if (route.prefix && req.path.size() + 1 == route.path.size() &&
        route.path.starts_with(req.path)) {
      return MovedPermanently(req, route.path);
    }
  }
  for (const Route& route : routes()) {
    bool match =
        route.prefix ? std::string_view(req.path).starts_with(route.path) : req.path == route.path;
    if (!match) continue;
    if (route.endpoint == nullptr) return notServedYet(req, route);
    return (this->*route.endpoint)(req);
  }
  HttpResponse res;
  WriteHTTPError(res, 404, kNotFoundText);
  return res;
}

HttpResponse Server::notServedYet(HttpRequest& req, const Route& route) {
  HttpResponse res;
  if (!Accepts(route.methods, req.method)) {
    WriteHTTPError(res, 405, kMethodNotAllowedText);
  } else {
    WriteHTTPError(res, 404, kNotFoundText);
  }
  return res;
}

}  // namespace corvane::server
