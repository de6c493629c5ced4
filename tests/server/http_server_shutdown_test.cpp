#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "server/serving_fixture.h"
#include "server/test_client.h"

// Shutting down with connections open, and cancelling a running handler when
// the deadline passes or the client goes.
namespace corvane::server {
namespace {

using testing::RawRequest;
using testing::TestClient;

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

}  // namespace
}  // namespace corvane::server
