#include "server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/json.h"
#include "server/reply.h"
#include "server/url_path.h"
#include "web/index_page.h"

namespace corvane::server {
namespace {

constexpr uint16_t kPort = 8083;  // never bound: Handle is called directly

// A request as the transport would hand it over, with our own Host unless
// the headers bring one ("Host:" with nothing after it removes it).
HttpRequest MakeRequest(std::string method, std::string target,
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.target = std::move(target);
  auto parsed = ParseRequestTarget(req.target);
  EXPECT_TRUE(parsed.has_value());
  req.path = parsed->path;
  req.query = parsed->query;
  bool own_host = true;
  for (auto& [name, value] : headers) {
    if (EqualsIgnoreCase(name, "Host")) own_host = false;
    if (!value.empty()) req.headers.Add(name, value);
  }
  if (own_host) req.headers.Add("Host", "127.0.0.1:" + std::to_string(kPort));
  return req;
}

constexpr char kText[] = "text/plain; charset=utf-8";
constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kPage[] = "<the page>";

struct RouteCase {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  int status;
  std::string content_type;
  std::string body;  // kPage stands for the embedded page
  std::string location = "";
};

class ServerRoutingTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ServerRoutingTest, Answers) {
  const RouteCase& c = GetParam();
  ServerOptions options;
  options.port = kPort;
  const Server server(std::move(options));
  HttpRequest req = MakeRequest(c.method, c.target, c.headers);
  HttpResponse res = server.Handle(req);
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.Header("Content-Type"), c.content_type);
  EXPECT_EQ(res.body, c.body == kPage ? std::string(web::IndexPage()) : c.body);
  EXPECT_EQ(res.Header("Location"), c.location);
  if (c.content_type == kText) {
    EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
  }
  if (c.body == kPage) {
    EXPECT_EQ(res.Header("Cache-Control"), "no-store");
  }
  EXPECT_FALSE(res.after_write);
}

const std::string kNotFound = "404 page not found\n";
const std::string kNotAllowed = "Method not allowed\n";
const std::string kNoJournal = "Journal transactions unavailable\n";
const std::string kBadHost = "Forbidden: unexpected Host header\n";
const std::string kCrossOrigin = "Forbidden: cross-origin request\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ServerRoutingTest,
    ::testing::Values(
        // The page, for any method, and only at "/" exactly.
        RouteCase{"GET", "/", {}, 200, kHtml, kPage}, RouteCase{"POST", "/", {}, 200, kHtml, kPage},
        RouteCase{"GET", "/?anything=1", {}, 200, kHtml, kPage},
        RouteCase{"GET", "/index.html", {}, 404, kText, kNotFound},
        RouteCase{"GET", "/nonexistent", {}, 404, kText, kNotFound},
        RouteCase{"GET", "/api/chat", {}, 405, kText, kNotAllowed},
        RouteCase{"POST", "/api/chat", {}, 400, kText, "Invalid JSON payload\n"},
        RouteCase{"GET", "/api/chat/", {}, 404, kText, kNotFound},
        RouteCase{"GET", "/api/transcribe-openai", {}, 405, kText, kNotAllowed},
        RouteCase{"PUT", "/api/model", {}, 405, kText, kNotAllowed},
        RouteCase{"GET", "/api/sanitize-input", {}, 405, kText, kNotAllowed},
        // Endpoints not built yet keep their method rule.
        RouteCase{"GET", "/api/second-opinion/save", {}, 405, kText, kNotAllowed},
        RouteCase{"GET", "/api/report/save", {}, 405, kText, kNotAllowed},
        // The journal endpoints without a journal.
        RouteCase{"GET", "/api/journal/confirm", {}, 405, kText, kNotAllowed},
        RouteCase{"DELETE", "/api/journal/drafts", {}, 503, kText, kNoJournal},
        RouteCase{"GET", "/api/journal/drafts", {}, 503, kText, kNoJournal},
        RouteCase{"PUT", "/api/patient-images/a/b.jpg", {}, 404, kText, kNotFound},
        RouteCase{"GET", "/api/patient-imagesX", {}, 404, kText, kNotFound},
        // Non-canonical paths go to their canonical form, query kept.
        RouteCase{"GET",
                  "//api/exit",
                  {},
                  301,
                  kHtml,
                  "<a href=\"/api/exit\">Moved Permanently</a>.\n\n",
                  "/api/exit"},
        RouteCase{"POST", "/api/../api/exit", {}, 301, "", "", "/api/exit"},
        RouteCase{"GET",
                  "/a/./b//c/?q=1&r=2",
                  {},
                  301,
                  kHtml,
                  "<a href=\"/a/b/c/?q=1&amp;r=2\">Moved Permanently</a>.\n\n",
                  "/a/b/c/?q=1&r=2"},
        RouteCase{"POST", "/x/../photo%20one", {}, 301, "", "", "/photo%20one"},
        RouteCase{"POST", "/api/patient-images", {}, 301, "", "", "/api/patient-images/"},
        // The exit endpoint without an exit action.
        RouteCase{"GET", "/api/exit", {}, 405, kText, kNotAllowed},
        RouteCase{"POST", "/api/exit", {}, 415, kText, "JSON is required\n"},
        RouteCase{"POST",
                  "/api/exit",
                  {{"Content-Type", "text/plain"}},
                  415,
                  kText,
                  "JSON is required\n"},
        RouteCase{"POST",
                  "/api/exit",
                  {{"Content-Type", "Application/JSON; charset=utf-8"}},
                  503,
                  kText,
                  "Exit is unavailable\n"},
        // Host allow-list, before anything else.
        RouteCase{"GET", "/", {{"Host", "LOCALHOST:8083"}}, 200, kHtml, kPage},
        RouteCase{"GET", "/", {{"Host", "[::1]:8083"}}, 200, kHtml, kPage},
        RouteCase{"GET", "/", {{"Host", "evil.example:8083"}}, 403, kText, kBadHost},
        RouteCase{"GET", "/", {{"Host", "127.0.0.1:8084"}}, 403, kText, kBadHost},
        RouteCase{"GET", "/", {{"Host", "127.0.0.1"}}, 403, kText, kBadHost},
        RouteCase{"GET", "/", {{"Host", ""}}, 403, kText, kBadHost},
        RouteCase{
            "GET", "/nonexistent", {{"Host", "127.0.0.1.evil.example:8083"}}, 403, kText, kBadHost},
        RouteCase{"GET", "//api/exit", {{"Host", "evil.example"}}, 403, kText, kBadHost},
        // Origin check: absent passes, the page's own passes, anything else fails.
        RouteCase{"GET", "/", {{"Origin", "http://localhost:8083"}}, 200, kHtml, kPage},
        RouteCase{"GET", "/", {{"Origin", "http://127.0.0.1:8083"}}, 200, kHtml, kPage},
        RouteCase{
            "POST", "/api/exit", {{"Origin", "http://evil.example"}}, 403, kText, kCrossOrigin},
        RouteCase{"GET", "/", {{"Origin", "null"}}, 403, kText, kCrossOrigin},
        RouteCase{"GET", "/", {{"Origin", "https://127.0.0.1:8083"}}, 403, kText, kCrossOrigin},
        RouteCase{"GET", "/", {{"Origin", "http://127.0.0.1:9999"}}, 403, kText, kCrossOrigin}));

TEST(ServerSafetyTest, RepeatedHostOrOriginIsRefused) {
  ServerOptions options;
  options.port = kPort;
  const Server server(std::move(options));
  HttpRequest two_hosts = MakeRequest("GET", "/");
  two_hosts.headers.Add("Host", "evil.example");
  EXPECT_EQ(server.Handle(two_hosts).status, 403);
  HttpRequest two_origins = MakeRequest("GET", "/", {{"Origin", "http://127.0.0.1:8083"}});
  two_origins.headers.Add("Origin", "http://evil.example");
  EXPECT_EQ(server.Handle(two_origins).body, kCrossOrigin);
}

TEST(ServerExitTest, AnswersFirstAndRunsTheActionOnlyAfterTheWrite) {
  std::atomic<int> calls{0};
  std::promise<void> ran;
  ServerOptions options;
  options.port = kPort;
  options.Exit = [&] {
    if (++calls == 1) ran.set_value();
  };
  const Server server(std::move(options));
  HttpRequest req =
      MakeRequest("POST", "/api/exit", {{"Content-Type", "application/json; charset=utf-8"}});
  HttpResponse res = server.Handle(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "{\"status\":\"exiting\"}\n");
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(res.after_write);
  res.after_write();
  auto done = ran.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(calls, 1);
}

TEST(ServerClockTest, CurrentTimeUsesNowWhenSet) {
  ServerOptions options;
  options.Now = [] { return Time::FromUnix(1700000000); };
  EXPECT_EQ(Server(options).currentTime().UnixSeconds(), 1700000000);
  options.Now = nullptr;
  EXPECT_NE(Server(options).currentTime().UnixSeconds(), 1700000000);
}

TEST(ReplyTest, WriteJSONIsHtmlSafeAndKeepsTheGivenKeyOrder) {
  HttpResponse map_reply;
  map_reply.status = 500;
  WriteJSON(map_reply, json::Json{{"reply", "a <b> & c"}, {"file", "x"}});
  EXPECT_EQ(map_reply.status, 200);
  EXPECT_EQ(map_reply.Header("Content-Type"), "application/json");
  EXPECT_EQ(map_reply.body, "{\"file\":\"x\",\"reply\":\"a \\u003cb\\u003e \\u0026 c\"}\n");

  HttpResponse record;
  json::OrderedJson fields;
  fields["reply"] = "<";
  fields["file"] = "x";
  WriteJSON(record, fields);
  EXPECT_EQ(record.body, "{\"reply\":\"\\u003c\",\"file\":\"x\"}\n");
}

TEST(ReplyTest, WriteHTTPErrorReplacesAJsonContentType) {
  HttpResponse res;
  WriteJSON(res, json::Json{{"a", 1}});
  WriteHTTPError(res, 400, "Invalid JSON payload");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Invalid JSON payload\n");
  EXPECT_EQ(res.headers.Count("Content-Type"), 1u);
  EXPECT_EQ(res.Header("Content-Type"), kText);
  EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace corvane::server
