#ifndef CORVANE_TESTS_SERVER_SERVING_FIXTURE_H_
#define CORVANE_TESTS_SERVER_SERVING_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string_view>
#include <utility>

#include "server/http_server.h"
#include "server/test_client.h"

namespace corvane::server {

// Generous bound for waiting on an event; reaching it means the event never came.
inline constexpr auto kEventWait = std::chrono::seconds(30);

inline constexpr uint64_t kBodyLimit = 16 << 20;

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

  std::unique_ptr<testing::TestClient> Connect() {
    return testing::TestClient::Connect(server_->Port());
  }

  std::unique_ptr<HttpServer> server_;
  std::future<Status> serve_result_;
};

class HttpServerTest : public ServingFixture {};

}  // namespace corvane::server

#endif  // CORVANE_TESTS_SERVER_SERVING_FIXTURE_H_
