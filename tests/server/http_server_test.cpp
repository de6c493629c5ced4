#include "server/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "server/serving_fixture.h"
#include "server/test_client.h"

namespace corvane::server {
namespace {

using testing::RawRequest;
using testing::TestClient;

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

// The quiet callback (the process returns freed memory there) runs once
// after each busy spell, and never while a request is still under way even
// though others ended meanwhile.
TEST(HttpServerQuietTest, RunsOnceAfterEachBusySpellNeverDuringARequest) {
  auto listened = HttpServer::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listened.has_value()) << listened.error().message();
  HttpServer& server = **listened;
  std::atomic<int> quiet_runs{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> ran_while_holding{false};
  server.WhenQuiet(std::chrono::milliseconds(20), [&] {
    if (holding) ran_while_holding = true;
    ++quiet_runs;
  });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto served = std::async(std::launch::async, [&] {
    return server.Serve(
        [&](HttpRequest& req) {
          if (req.path == "/hold") {
            holding = true;
            released.wait();
            holding = false;
          }
          return HttpResponse();
        },
        [](std::string_view) { return kBodyLimit; });
  });
  auto wait_for_runs = [&](int n) {
    const auto until = std::chrono::steady_clock::now() + kEventWait;
    while (quiet_runs < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return quiet_runs.load();
  };
  auto ask = [&](TestClient& client, const char* path) {
    ASSERT_TRUE(client.Send(RawRequest("GET", path, server.Port())));
    auto reply = client.ReadResponse();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
  };

  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(quiet_runs, 0) << "no request yet, nothing to hand back";

  auto held = TestClient::Connect(server.Port());
  auto other = TestClient::Connect(server.Port());
  ASSERT_NE(held, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(held->Send(RawRequest("GET", "/hold", server.Port())));
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ask(*other, "/quick");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(quiet_runs, 0) << "a request was still under way";

  release.set_value();
  ASSERT_TRUE(held->ReadResponse().has_value());
  EXPECT_EQ(wait_for_runs(1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(quiet_runs, 1) << "once per busy spell";

  ask(*other, "/again");
  EXPECT_EQ(wait_for_runs(2), 2);
  EXPECT_FALSE(ran_while_holding);

  server.Shutdown(HttpServer::Clock::now());
  ASSERT_EQ(served.wait_for(kEventWait), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());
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
