// The service behind the real transport, over loopback HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "server/http_server.h"
#include "server/server.h"
#include "server/test_client.h"

namespace corvane::server {
namespace {

using testing::ClientResponse;
using testing::RawRequest;
using testing::TestClient;

constexpr auto kEventWait = std::chrono::seconds(30);

std::string ReadIndexHtml() {
  std::ifstream in(CORVANE_INDEX_HTML_PATH, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServerHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listened = HttpServer::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listened.has_value()) << listened.error().message();
    http_ = std::move(*listened);
    options_.port = http_->Port();
  }

  // Serves with the service built from the options as they stand now.
  void StartServing() {
    serving_ = std::async(std::launch::async, [this, service = Server(options_)] {
      return http_->Serve([&service](HttpRequest& req) { return service.Handle(req); },
                          &Server::MaxBodyBytes);
    });
  }

  void TearDown() override {
    if (serving_.valid()) {
      http_->Shutdown(HttpServer::Clock::now());
      serving_.wait();
    }
  }

  // One request on a fresh connection.
  ClientResponse Exchange(const std::string& raw) {
    auto client = TestClient::Connect(http_->Port());
    EXPECT_NE(client, nullptr);
    if (client == nullptr || !client->Send(raw)) return {};
    return client->ReadResponse().value_or(ClientResponse{});
  }

  std::unique_ptr<HttpServer> http_;
  ServerOptions options_;
  std::future<Status> serving_;
};

TEST_F(ServerHttpTest, PageAndPlainTextErrors) {
  StartServing();
  uint16_t port = http_->Port();
  const std::string page = ReadIndexHtml();
  ASSERT_FALSE(page.empty());
  for (const char* method : {"GET", "POST"}) {
    ClientResponse res = Exchange(RawRequest(method, "/", port));
    EXPECT_EQ(res.status, 200) << method;
    EXPECT_EQ(res.Header("Content-Type"), "text/html; charset=utf-8") << method;
    EXPECT_EQ(res.Header("Cache-Control"), "no-store") << method;
    EXPECT_EQ(res.body, page) << method;  // the file's bytes, embedded whole
  }

  struct Case {
    std::string raw;
    int status;
    std::string body;
    std::string location;
  };
  const std::vector<Case> cases = {
      {RawRequest("GET", "/api/chat", port), 405, "Method not allowed\n", ""},
      {RawRequest("GET", "/nonexistent", port), 404, "404 page not found\n", ""},
      {RawRequest("GET", "/api/chat/", port), 404, "404 page not found\n", ""},
      {RawRequest("POST", "//api/exit", port), 301, "", "/api/exit"},
      {RawRequest("POST", "/api/../api/exit", port), 301, "", "/api/exit"},
      {RawRequest("GET", "/api/exit", port), 405, "Method not allowed\n", ""},
      {RawRequest("POST", "/api/exit", port, {"Content-Type: text/plain"}, "{}"), 415,
       "JSON is required\n", ""},
      {RawRequest("POST", "/api/exit", port, {"Content-Type: application/json; charset=utf-8"},
                  "{}"),
       503, "Exit is unavailable\n", ""},
      {RawRequest("GET", "/", port, {"Host: attacker.example"}), 403,
       "Forbidden: unexpected Host header\n", ""},
      {RawRequest("GET", "/", port, {"Origin: http://attacker.example"}), 403,
       "Forbidden: cross-origin request\n", ""},
  };
  for (const Case& c : cases) {
    ClientResponse res = Exchange(c.raw);
    EXPECT_EQ(res.status, c.status) << c.raw;
    EXPECT_EQ(res.body, c.body) << c.raw;
    EXPECT_EQ(res.Header("Location"), c.location) << c.raw;
    if (c.status != 301) {
      EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8") << c.raw;
      EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff") << c.raw;
    }
  }
}

TEST_F(ServerHttpTest, ExitAnswersThenShutsTheServerDown) {
  std::promise<void> client_has_reply;
  std::promise<bool> exit_saw_reply;
  options_.Exit = [&] {
    // Started before the reply reached the client, this wait would time out.
    auto got = client_has_reply.get_future();
    exit_saw_reply.set_value(got.wait_for(kEventWait) == std::future_status::ready);
    http_->Shutdown(HttpServer::Clock::now() + std::chrono::seconds(5));
  };
  StartServing();
  auto client = TestClient::Connect(http_->Port());
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/api/exit", http_->Port(),
                                      {"Content-Type: application/json; charset=utf-8",
                                       "Origin: http://127.0.0.1:" + std::to_string(http_->Port())},
                                      "{}")));
  auto reply = client->ReadResponse();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("Content-Type"), "application/json");
  EXPECT_EQ(reply->body, "{\"status\":\"exiting\"}\n");
  client_has_reply.set_value();

  EXPECT_TRUE(exit_saw_reply.get_future().get());
  ASSERT_EQ(serving_.wait_for(kEventWait), std::future_status::ready);
  EXPECT_TRUE(serving_.get().has_value());
  EXPECT_TRUE(client->ReadsEndOfStream());
}

}  // namespace
}  // namespace corvane::server
