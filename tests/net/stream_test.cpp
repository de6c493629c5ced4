// Answers streamed to a body sink as they arrive.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_server.h"
#include "net/client.h"
#include "net/retry.h"

namespace corvane::net {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using fakes::FakeServer;
using namespace std::chrono_literals;

// Long enough for any loopback exchange; a client that waits for the whole
// body of a held stream runs into it instead of hanging the test.
constexpr auto kPatience = 10s;

FakeResponse Chunks(int status, std::vector<std::string> chunks) {
  FakeResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/event-stream"}};
  response.chunks = std::move(chunks);
  response.chunk_pause = 20ms;
  return response;
}

std::unique_ptr<FakeServer> StartAnswering(FakeResponse response) {
  auto server = FakeServer::Start([response](const FakeRequest&) { return response; });
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

TEST(StreamTest, PiecesReachTheSinkBeforeTheRestIsSent) {
  FakeResponse held = Chunks(200, {"data: one\n", "data: two\n", "\n"});
  held.hold_after = 1;
  auto server = StartAnswering(held);
  ASSERT_TRUE(server);

  std::vector<std::string> pieces;
  std::string first;
  Request request;
  request.url = server->url();
  request.body_sink = [&](std::string_view bytes) {
    if (pieces.empty()) {
      first = std::string(bytes);
      server->Release();  // the fake sends the rest only now
    }
    pieces.emplace_back(bytes);
    return OkStatus();
  };
  auto reply = Client().Do(Context::WithTimeout(Context::Background(), kPatience), request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("Content-Type"), "text/event-stream");
  EXPECT_EQ(first, "data: one\n");
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  EXPECT_EQ(whole, "data: one\ndata: two\n\n");
  EXPECT_TRUE(reply->body.empty());  // passed on, not kept
  EXPECT_EQ(server->ClosedEarly(), 0);
}

TEST(StreamTest, FailuresKeepTheirBodyAndLimitsStillHold) {
  auto failing = StartAnswering(Chunks(429, {R"({"error":)", R"({"message":"slow down"}})"}));
  ASSERT_TRUE(failing);
  int calls = 0;
  Request request;
  request.url = failing->url();
  request.body_sink = [&](std::string_view) {
    ++calls;
    return OkStatus();
  };
  auto reply = Client().Do(Context::Background(), request);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 429);
  EXPECT_EQ(reply->body, R"({"error":{"message":"slow down"}})");
  EXPECT_EQ(calls, 0);

  // The size limit counts the bytes passed on.
  auto long_stream = StartAnswering(Chunks(200, {"abcd", "efgh"}));
  ASSERT_TRUE(long_stream);
  request.url = long_stream->url();
  ClientOptions options;
  options.max_response_bytes = 6;
  auto too_large = Client(options).Do(Context::Background(), request);
  ASSERT_FALSE(too_large);
  EXPECT_TRUE(too_large.error().Is(ErrorKind::kTooLarge));
}

TEST(StreamTest, SinkErrorClosesTheConnectionAtOnce) {
  FakeResponse held = Chunks(200, {"first", "second", "third"});
  held.hold_after = 1;
  auto server = StartAnswering(held);
  ASSERT_TRUE(server);
  int calls = 0;
  Request request;
  request.url = server->url();
  request.body_sink = [&](std::string_view) -> Status {
    ++calls;
    return Error("the page went away");
  };
  auto reply = Client().Do(Context::WithTimeout(Context::Background(), kPatience), request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "the page went away");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(server->WaitForEarlyClose(kPatience));
}

TEST(StreamTest, CancellingAnIdleStreamEndsIt) {
  FakeResponse held = Chunks(200, {"first", "never sent"});
  held.hold_after = 1;
  auto server = StartAnswering(held);
  ASSERT_TRUE(server);
  std::latch first_piece(1);
  Context ctx = Context::WithCancel(Context::Background());
  Context::Clock::time_point cancelled_at;
  std::thread canceller([&] {
    first_piece.wait();
    std::this_thread::sleep_for(200ms);  // the stream is idle now
    cancelled_at = Context::Clock::now();
    ctx.Cancel();
  });
  Request request;
  request.url = server->url();
  request.body_sink = [&](std::string_view) {
    first_piece.count_down();
    return OkStatus();
  };
  auto reply = Client().Do(Context::WithTimeout(ctx, kPatience), request);
  const auto landed = Context::Clock::now();
  canceller.join();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrorKind::kCanceled)) << reply.error().message();
  EXPECT_TRUE(server->WaitForEarlyClose(kPatience));
  // Reported, not asserted: how long the cancellation took to land.
  std::printf(
      "cancel landed after %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(landed - cancelled_at).count()));
}

TEST(StreamTest, CutStreamIsAnErrorAndIsNotSentAgain) {
  FakeResponse cut = Chunks(200, {"data: part", "ial"});
  cut.cut = true;
  auto server = StartAnswering(cut);
  ASSERT_TRUE(server);
  std::string got;
  Request request;
  request.url = server->url();
  request.body_sink = [&](std::string_view bytes) {
    got += bytes;
    return OkStatus();
  };
  RetryPolicy policy;
  policy.sleep = [](const Context&, std::chrono::milliseconds) { return OkStatus(); };
  auto reply = DoWithRetry(Client(), Context::Background(), request, policy);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().Is(ErrorKind::kNoAnswer)) << reply.error().message();
  EXPECT_EQ(got, "data: partial");
  EXPECT_EQ(server->requests().size(), 1u);

  // Even a sink failing as if nothing had come is not asked again: part of
  // the answer already went on.
  auto whole = StartAnswering(Chunks(200, {"piece"}));
  ASSERT_TRUE(whole);
  request.url = whole->url();
  request.body_sink = [](std::string_view) -> Status {
    return Error("no answer downstream", ErrorKind::kNoAnswer);
  };
  auto refused = DoWithRetry(Client(), Context::Background(), request, policy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no answer downstream");
  EXPECT_EQ(whole->requests().size(), 1u);
}

}  // namespace
}  // namespace corvane::net
