#include "server/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "server/test_client.h"

namespace corvane::server {
namespace {

using ::testing::HasSubstr;
using testing::RawRequest;
using ::testing::StartsWith;
using testing::TestClient;

// Generous bound for waiting on an event; reaching it means the event never came.
constexpr auto kEventWait = std::chrono::seconds(30);

constexpr uint64_t kBodyLimit = 16 << 20;

// Runs Serve on its own thread with the given handler, every path taking
// bodies up to kBodyLimit unless the test says otherwise.
class ServingFixture : public ::testing::Test {
 protected:
  void Start(
      Handler handler, HttpServer::Limits limits = {},
      BodyLimit max_body = [](std::string_view) { return kBodyLimit; }) {
    auto listened = HttpServer::Listen("127.0.0.1", 0);
    ASSERT_TRUE(listened.has_value()) << listened.error().message();
    server_ = std::move(*listened);
    server_->SetLimits(limits);
    serve_result_ = std::async(std::launch::async, [this, handler = std::move(handler),
                                                    max_body = std::move(max_body)]() mutable {
      return server_->Serve(std::move(handler), std::move(max_body));
    });
  }

  // Shuts down (deadline now, unless a test already did it) and returns
  // whether Serve returned cleanly within the bound.
  bool StopAndWait() {
    server_->Shutdown(HttpServer::Clock::now());
    if (serve_result_.wait_for(kEventWait) != std::future_status::ready) return false;
    Status status = serve_result_.get();
    return status.has_value();
  }

  void TearDown() override {
    if (serve_result_.valid()) {
      server_->Shutdown(HttpServer::Clock::now());
      serve_result_.wait();
    }
  }

  std::unique_ptr<TestClient> Connect() { return TestClient::Connect(server_->Port()); }

  std::unique_ptr<HttpServer> server_;
  std::future<Status> serve_result_;
};

TEST(HttpServerListenTest, AddressHasTheRealPortAndTheSecondListenFails) {
  auto first = HttpServer::Listen("127.0.0.1", 0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  uint16_t port = (*first)->Port();
  ASSERT_NE(port, 0);
  EXPECT_EQ((*first)->Address(), "127.0.0.1:" + std::to_string(port));

  auto second = HttpServer::Listen("127.0.0.1", port);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");
}

TEST(HttpServerListenTest, ServeAfterShutdownReturnsAtOnce) {
  auto server = HttpServer::Listen("127.0.0.1", 0);
  ASSERT_TRUE(server.has_value());
  (*server)->Shutdown(HttpServer::Clock::now());
  EXPECT_TRUE((*server)
                  ->Serve([](HttpRequest&) { return HttpResponse(); },
                          [](std::string_view) { return kBodyLimit; })
                  .has_value());
  // The port is free again.
  EXPECT_EQ(TestClient::Connect((*server)->Port()), nullptr);
}

class HttpServerTest : public ServingFixture {};

TEST_F(HttpServerTest, KeepAliveRequestsReachTheHandlerWhole) {
  std::vector<HttpRequest> seen;
  std::mutex mu;
  Start([&](HttpRequest& req) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(req);
    HttpResponse res;
    res.SetHeader("Content-Type", "text/plain");
    res.SetHeader("Content-Length", "999");  // ours to set: must be replaced
    res.body = "echo:" + req.body;
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(
      RawRequest("POST", "/a%20b/c?x=1&y=%20", server_->Port(), {"X-Thing: One"}, "hello")));
  auto first = client->ReadResponse();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "echo:hello");
  EXPECT_EQ(first->Header("Content-Length"), "10");
  EXPECT_EQ(first->Header("Content-Type"), "text/plain");

  // Same connection; HEAD announces the length without sending the body.
  ASSERT_TRUE(client->Send(RawRequest("HEAD", "/", server_->Port())));
  auto head = client->ReadResponse(/*head=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Content-Length"), "5");
  ASSERT_TRUE(client->Send(RawRequest("GET", "/third", server_->Port())));
  auto third = client->ReadResponse();
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->body, "echo:");  // no stray HEAD body ahead of it

  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/a%20b/c?x=1&y=%20");
  EXPECT_EQ(seen[0].path, "/a b/c");
  EXPECT_EQ(seen[0].query, "x=1&y=%20");
  EXPECT_EQ(seen[0].Header("x-thing"), "One");
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_EQ(seen[1].method, "HEAD");
}

TEST_F(HttpServerTest, LargeBodiesInBothFramingsAndExpectContinue) {
  std::mutex mu;
  std::vector<size_t> sizes;
  Start([&](HttpRequest& req) {
    std::lock_guard<std::mutex> lock(mu);
    sizes.push_back(req.body.size());
    return HttpResponse();
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  // Far above Beast's default request body limit of 1 MiB.
  std::string big(3 << 20, 'x');
  ASSERT_TRUE(client->Send(RawRequest("POST", "/sized", server_->Port(), {}, big)));
  auto sized = client->ReadResponse();
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(sized->status, 200);

  ASSERT_TRUE(
      client->Send("POST /chunked HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
                   "\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"));
  auto proceed = client->ReadResponse();
  ASSERT_TRUE(proceed.has_value());
  EXPECT_EQ(proceed->status, 100);
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", big.size());
  ASSERT_TRUE(client->Send(std::string(size_line) + big + "\r\n0\r\n\r\n"));
  auto chunked = client->ReadResponse();
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(chunked->status, 200);
  EXPECT_EQ(chunked->Header("Content-Length"), "0");

  std::lock_guard<std::mutex> lock(mu);
  EXPECT_THAT(sizes, ::testing::ElementsAre(big.size(), big.size()));
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
  Start([](HttpRequest&) { return HttpResponse(); });
  for (std::string raw : {std::string("NOT HTTP AT ALL\r\n\r\n"),
                          RawRequest("GET", "/bad%zzescape", server_->Port())}) {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(raw));
    auto reply = client->ReadResponse();
    ASSERT_TRUE(reply.has_value()) << raw;
    EXPECT_EQ(reply->status, 400) << raw;
    EXPECT_TRUE(client->ReadsEndOfStream()) << raw;
  }
}

TEST_F(HttpServerTest, AfterWriteRunsOnceTheClientHasTheResponse) {
  std::promise<void> client_has_reply;
  std::promise<bool> after_write_saw_reply;
  Start([&](HttpRequest&) {
    HttpResponse res;
    res.body = "done";
    res.after_write = [&] {
      // Run before the write, this wait could only time out.
      auto got = client_has_reply.get_future();
      after_write_saw_reply.set_value(got.wait_for(kEventWait) == std::future_status::ready);
    };
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/", server_->Port())));
  auto reply = client->ReadResponse();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "done");
  client_has_reply.set_value();
  EXPECT_TRUE(after_write_saw_reply.get_future().get());
}

TEST_F(HttpServerTest, ThrowingHandlerAnswers500AndServingGoesOn) {
  Start([](HttpRequest& req) -> HttpResponse {
    if (req.path == "/throw") throw std::runtime_error("boom");
    return HttpResponse();
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("GET", "/throw", server_->Port())));
  auto failed = client->ReadResponse();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  ASSERT_TRUE(client->Send(RawRequest("GET", "/fine", server_->Port())));
  auto fine = client->ReadResponse();
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->status, 200);
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndTheListener) {
  Start([](HttpRequest&) { return HttpResponse(); });
  auto idle = Connect();
  ASSERT_NE(idle, nullptr);
  ASSERT_TRUE(idle->Send(RawRequest("GET", "/", server_->Port())));
  ASSERT_TRUE(idle->ReadResponse().has_value());
  auto never_spoke = Connect();
  ASSERT_NE(never_spoke, nullptr);

  // A far deadline: nothing is in progress, so nothing should wait for it.
  server_->Shutdown(HttpServer::Clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(idle->ReadsEndOfStream());
  EXPECT_TRUE(never_spoke->ReadsEndOfStream());
  ASSERT_EQ(serve_result_.wait_for(kEventWait), std::future_status::ready);
  EXPECT_TRUE(serve_result_.get().has_value());
  EXPECT_EQ(Connect(), nullptr);
}

TEST_F(HttpServerTest, RequestInProgressFinishesBeforeTheDeadline) {
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> cancelled{false};
  Start([&](HttpRequest& req) {
    entered.set_value();
    release.get_future().wait();
    cancelled = req.ctx.IsCancelled();
    HttpResponse res;
    res.body = "slow answer";
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/slow", server_->Port())));
  ASSERT_EQ(entered.get_future().wait_for(kEventWait), std::future_status::ready);

  server_->Shutdown(HttpServer::Clock::now() + std::chrono::hours(1));
  // New connections are refused once the listener has closed.
  bool refused = false;
  for (int i = 0; i < 3000 && !refused; ++i) {
    refused = Connect() == nullptr;
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  EXPECT_NE(serve_result_.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);

  release.set_value();
  auto reply = client->ReadResponse();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "slow answer");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_FALSE(cancelled);
  ASSERT_EQ(serve_result_.wait_for(kEventWait), std::future_status::ready);
  EXPECT_TRUE(serve_result_.get().has_value());
}

// Waits, within the bound, until the request's Context is cancelled.
bool AwaitCancel(const Context& ctx) {
  auto until = std::chrono::steady_clock::now() + kEventWait;
  while (!ctx.IsCancelled()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(HttpServerTest, HandlerOutlivingTheDeadlineIsCancelledAndServeReturns) {
  std::promise<void> entered;
  std::promise<bool> saw_cancel;
  Start([&](HttpRequest& req) {
    entered.set_value();
    saw_cancel.set_value(AwaitCancel(req.ctx));
    return HttpResponse();
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/forever", server_->Port())));
  ASSERT_EQ(entered.get_future().wait_for(kEventWait), std::future_status::ready);

  server_->Shutdown(HttpServer::Clock::now());
  EXPECT_TRUE(saw_cancel.get_future().get());
  ASSERT_EQ(serve_result_.wait_for(kEventWait), std::future_status::ready);
  EXPECT_TRUE(serve_result_.get().has_value());
}

TEST_F(HttpServerTest, ClientGoneCancelsTheRunningHandler) {
  struct Case {
    const char* path;
    void (*leave)(TestClient&);
  };
  const Case cases[] = {
      {"/orderly-close", [](TestClient& c) { c.ShutdownWrite(); }},
      {"/reset", [](TestClient& c) { c.Reset(); }},
  };
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::promise<bool>>> outcomes;
  Start([&](HttpRequest& req) {
    std::shared_ptr<std::promise<bool>> outcome;
    {
      std::lock_guard<std::mutex> lock(mu);
      outcome = outcomes[req.path];
    }
    outcome->set_value(AwaitCancel(req.ctx));
    return HttpResponse();
  });
  for (const Case& c : cases) {
    auto outcome = std::make_shared<std::promise<bool>>();
    {
      std::lock_guard<std::mutex> lock(mu);
      outcomes[c.path] = outcome;
    }
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(RawRequest("POST", c.path, server_->Port())));
    c.leave(*client);
    EXPECT_TRUE(outcome->get_future().get()) << c.path;
  }
  EXPECT_TRUE(StopAndWait());
}

TEST_F(HttpServerTest, PipelinedRequestDoesNotCountAsDisconnect) {
  std::promise<bool> live;
  Start([&](HttpRequest& req) {
    if (req.path == "/wait") {
      // Give the watcher ample chance to look at the readable socket; a wrong
      // cancel shows up below, a slow machine can only hide it.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      live.set_value(!req.ctx.IsCancelled());
    }
    return HttpResponse();
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/wait", server_->Port()) +
                           RawRequest("GET", "/next", server_->Port())));
  EXPECT_TRUE(live.get_future().get());
  ASSERT_TRUE(client->ReadResponse().has_value());
  ASSERT_TRUE(client->ReadResponse().has_value());
}

// A declared length beyond the route's limit is refused on the headers: the
// handler never runs, no memory is set aside for the claim, the connection
// closes, and the server serves on.
TEST_F(HttpServerTest, BodiesBeyondTheRouteLimitGet413Unread) {
  std::atomic<int> calls{0};
  Start(
      [&](HttpRequest&) {
        ++calls;
        return HttpResponse();
      },
      {}, [](std::string_view path) -> uint64_t { return path == "/small" ? 10 : kBodyLimit; });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";
  struct Case {
    std::string name;
    std::string request;
  };
  const Case cases[] = {
      {"declared petabyte", "POST /api/journal/confirm HTTP/1.1\r\n" + host +
                                "Content-Length: 1000000000000000\r\n\r\n{\"token\":"},
      {"declared petabyte, foreign host",
       "POST /x HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1000000000000000\r\n\r\n{"},
      {"over the route's own limit",
       "POST /small HTTP/1.1\r\n" + host + "Content-Length: 11\r\n\r\nhello world"},
      {"asks to continue",
       "POST /small HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 11\r\n\r\n"},
      {"a chunk header that never ends", "POST /x HTTP/1.1\r\n" + host +
                                             "Transfer-Encoding: chunked\r\n\r\n1;" +
                                             std::string(1 << 20, 'x')},
      {"chunked past the limit",
       "POST /small HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(c.request)) << c.name;
    auto reply = client->ReadResponse();
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->status, 413) << c.name;  // never "100 Continue" first
    EXPECT_EQ(reply->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client->ReadsEndOfStream()) << c.name;
  }
  EXPECT_EQ(calls, 0);

  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/small", server_->Port(), {}, "0123456789")));
  auto fits = client->ReadResponse();
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(calls, 1);
}

// A client that sends slowly or stops is answered 408 and let go; one that
// idles between requests is let go quietly.
TEST_F(HttpServerTest, ClientsThatStallOrTrickleAreTimedOut) {
  HttpServer::Limits limits;
  limits.request.header_time = std::chrono::milliseconds(400);
  limits.request.request_time = std::chrono::milliseconds(800);
  limits.request.stall = std::chrono::milliseconds(250);
  limits.idle = std::chrono::milliseconds(250);
  std::atomic<int> calls{0};
  Start(
      [&](HttpRequest&) {
        ++calls;
        return HttpResponse();
      },
      limits);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_->Port()) + "\r\n";

  // Headers that stop half-way, and a body that stops half-way.
  for (const std::string& partial :
       {"GET / HTTP/1.1\r\n" + host,
        "POST / HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc"}) {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(partial));
    auto reply = client->ReadResponse();
    ASSERT_TRUE(reply.has_value()) << partial;
    EXPECT_EQ(reply->status, 408) << partial;
    EXPECT_TRUE(client->ReadsEndOfStream()) << partial;
  }

  // Headers that trickle in one byte at a time, never pausing long enough
  // to stall, still have to be complete in time.
  {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    const std::string request =
        "GET / HTTP/1.1\r\n" + host + "X-Padding: " + std::string(200, 'p') + "\r\n\r\n";
    for (char c : request) {
      if (!client->Send(std::string_view(&c, 1))) break;  // the server gave up
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto reply = client->ReadResponse();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 408);
  }

  // A kept-alive connection that stays quiet is closed.
  {
    auto client = Connect();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Send(RawRequest("GET", "/", server_->Port())));
    ASSERT_TRUE(client->ReadResponse().has_value());
    EXPECT_TRUE(client->ReadsEndOfStream());
  }
  EXPECT_EQ(calls, 1);
}

// A client that stops reading a large reply does not hold its connection
// thread: the write is abandoned and the connection closed, so the client
// later finds the reply cut short.
TEST_F(HttpServerTest, AReplyTheClientStopsReadingIsAbandoned) {
  HttpServer::Limits limits;
  limits.write_stall = std::chrono::milliseconds(300);
  const std::string big(48 << 20, 'b');  // far beyond the socket buffers
  Start(
      [&](HttpRequest&) {
        HttpResponse res;
        res.body = big;
        return res;
      },
      limits);
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("GET", "/big", server_->Port())));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string received = client->ReadUntilClosed();
  EXPECT_GT(received.size(), 0u);
  EXPECT_LT(received.size(), big.size());
}

// A file body goes out exactly as its parts and trailer say; a file that
// shrank since its length was announced ends the connection instead of
// sending a short reply as if whole.
TEST_F(HttpServerTest, FileBodiesAreStreamedFromTheOpenFile) {
  char path[] = "/tmp/corvane-file-body-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  const std::string content = std::string(200000, 'a') + "0123456789";
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  auto file = std::make_shared<const ScopedFd>(fd);
  Start([&](HttpRequest& req) {
    HttpResponse res;
    FileBody body{file, {{"<", 0, 3}, {"|", 200000, 10}}, ">"};
    if (req.path == "/past-end") body.parts = {{"", 199990, 100}};
    res.file_body = std::move(body);
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("GET", "/parts", server_->Port())));
  auto reply = client->ReadResponse();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "<aaa|0123456789>");
  ASSERT_TRUE(client->Send(RawRequest("HEAD", "/parts", server_->Port())));
  auto head = client->ReadResponse(/*head=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Content-Length"), "16");

  ASSERT_TRUE(client->Send(RawRequest("GET", "/past-end", server_->Port())));
  EXPECT_FALSE(client->ReadResponse().has_value());
}

}  // namespace
}  // namespace corvane::server
