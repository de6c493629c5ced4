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

// Body limits. A chat turn or a recording carries photos or audio as
// Base64 (the consultation service takes up to 40 MiB of attachments, 53 MiB
// once encoded); a report is Markdown text; everything else is a small form.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kMediaBody = 64 * kMiB;
constexpr uint64_t kReportBody = 8 * kMiB;
constexpr uint64_t kFormBody = 1 * kMiB;

// What every reply carries: no content sniffing, no use by another site's
// page (as a picture or a script), no framing.
void AddProtectiveHeaders(HttpResponse& res) {
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("Cross-Origin-Resource-Policy", "same-origin");
  res.SetHeader("X-Frame-Options", "DENY");
}

}  // namespace

std::span<const Server::Route> Server::routes() {
  // Each route's method rule is checked here, before its endpoint runs.
  // The drafts endpoint answers 503 to every method while the journal has no
  // transaction store, so it takes any method and sorts them out itself.
  // clang-format off
  static constexpr Route kRoutes[] = {
      // path                        prefix  methods          max_body     endpoint
      {"/api/chat",                  false,  Methods::kPost,  kMediaBody,  &Server::handleChat},
      {"/api/transcribe-openai",     false,  Methods::kPost,  kMediaBody,  &Server::handleOpenAITranscription},
      {"/api/status",                false,  Methods::kAny,   kFormBody,   &Server::handleStatus},
      {"/api/model",                 false,  Methods::kPost,  kFormBody,   &Server::handleModel},
      {"/api/patient-images/",       true,   Methods::kAny,   kFormBody,   &Server::handleServeImage},
      {"/api/sanitize-input",        false,  Methods::kPost,  kMediaBody,  &Server::handleSanitizeInput},
      {"/api/second-opinion/save",   false,  Methods::kPost,  kReportBody, &Server::handleSaveSecondOpinion},
      {"/api/report/save",           false,  Methods::kPost,  kReportBody, &Server::handleSaveReport},
      {"/api/journal/confirm",       false,  Methods::kPost,  kFormBody,   &Server::handleJournalConfirm},
      {"/api/journal/drafts",        false,  Methods::kAny,   kFormBody,   &Server::handleJournalDrafts},
      {"/api/journal/entries",       false,  Methods::kGet,   kFormBody,   &Server::HandleJournalEntries},
      {"/api/exit",                  false,  Methods::kPost,  kFormBody,   &Server::handleExit},
      {"/api/conversations",         false,  Methods::kGetPost, kFormBody, &Server::HandleConversations},
      {"/api/conversations/",        true,   Methods::kAny,   kFormBody,   &Server::HandleConversation},
      {"/api/images/targets",        false,  Methods::kGet,   kFormBody,   &Server::HandleTargets},
      {"/api/images/targets/confirm", false, Methods::kPost,  kFormBody,   &Server::HandleTargetConfirm},
      {"/api/images/targets/reject", false,  Methods::kPost,  kFormBody,   &Server::HandleTargetReject},
      {"/api/images/targets/",       true,   Methods::kGet,   kFormBody,   &Server::HandleTarget},
      {"/api/images/derivatives/",   true,   Methods::kGet,   kFormBody,   &Server::HandleStoredPicture},
      {"/api/export/fhir",           false,  Methods::kGet,   kFormBody,   &Server::HandleFHIRExport},
      {"/",                          false,  Methods::kAny,   kFormBody,   &Server::ServePage},
  };
  // clang-format on
  return kRoutes;
}

bool Server::Accepts(Methods methods, std::string_view method) {
  switch (methods) {
    case Methods::kAny:
      return true;
    case Methods::kGet:
      return method == "GET";
    case Methods::kPost:
      return method == "POST";
    case Methods::kGetPost:
      return method == "GET" || method == "POST";
  }
  return false;
}

const Server::Route* Server::FindRoute(std::string_view path) {
  for (const Route& route : routes()) {
    if (route.prefix ? path.starts_with(route.path) : path == route.path) return &route;
  }
  return nullptr;
}

uint64_t Server::MaxBodyBytes(std::string_view path) {
  const Route* route = FindRoute(path);
  return route != nullptr ? route->max_body : kFormBody;
}

HttpResponse Server::Handle(HttpRequest& req) const {
  HttpResponse res = Dispatch(req);
  AddProtectiveHeaders(res);
  return res;
}

HttpResponse Server::Dispatch(HttpRequest& req) const {
  if (auto refusal = RefuseForeignRequest(req, options_.port)) return std::move(*refusal);

  // Routes compare canonical paths; "//x", "/./x" or "/a/../x" are sent to
  // their canonical form first. CONNECT names a host, not a path.
  if (req.method != "CONNECT") {
    std::string canonical = CanonicalPath(req.path);
    if (canonical != req.path) return MovedPermanently(req, canonical);
  }
  // A folder route also owns its name without the trailing slash, unless
  // that name is a route of its own.
  const Route* route = FindRoute(req.path);
  for (const Route& folder : routes()) {
    if (route == nullptr && folder.prefix && req.path.size() + 1 == folder.path.size() &&
        folder.path.starts_with(req.path)) {
      return MovedPermanently(req, folder.path);
    }
  }
  HttpResponse res;
  if (route == nullptr) {
    WriteHTTPError(res, 404, kNotFoundText);
  } else if (!Accepts(route->methods, req.method)) {
    WriteHTTPError(res, 405, kMethodNotAllowedText);
  } else {
    res = (this->*route->endpoint)(req);
  }
  return res;
}

}  // namespace corvane::server
