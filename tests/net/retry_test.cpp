#include "net/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "fakes/canned.h"
#include "fakes/fake_server.h"

namespace corvane::net {
namespace {

using fakes::FakeRequest;
using fakes::FakeResponse;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A server that answers with `script` in order, then with its last entry.
std::unique_ptr<fakes::FakeServer> Scripted(std::vector<FakeResponse> script) {
  auto calls = std::make_shared<std::atomic<size_t>>(0);
  auto server = fakes::FakeServer::Start([script, calls](const FakeRequest&) {
    size_t i = calls->fetch_add(1);
    return script[std::min(i, script.size() - 1)];
  });
  EXPECT_TRUE(server) << server.error().message();
  return server ? std::move(*server) : nullptr;
}

FakeResponse Status(int status, std::string retry_after = "") {
  FakeResponse reply = fakes::JsonResponse(status, R"({"error":{"message":"busy"}})");
  if (!retry_after.empty()) reply.headers.emplace_back("Retry-After", retry_after);
  return reply;
}

// Records the waits instead of sleeping.
struct FakeSleeper {
  std::vector<std::chrono::milliseconds> waits;
  RetryPolicy Policy() {
    RetryPolicy policy;
    policy.sleep = [this](const Context&, std::chrono::milliseconds d) {
      waits.push_back(d);
      return OkStatus();
    };
    policy.now = [] { return Time::FromUnix(1'700'000'000); };
    return policy;
  }
};

Request Post(const fakes::FakeServer& server) {
  Request request;
  request.method = "POST";
  request.url = server.url() + "/v1/chat/completions";
  request.body = "{}";
  return request;
}

TEST(RetryTest, RetryableStatusesAreAskedAgainWithTheWaitTheServiceNames) {
  struct Case {
    const char* name;
    std::vector<FakeResponse> script;
    long final_status;
    size_t requests;
    std::vector<std::chrono::milliseconds> waits;
  };
  const std::vector<Case> cases = {
      {"429 with Retry-After seconds, then success",
       {Status(429, "1"), Status(200)},
       200,
       2,
       {1000ms}},
      {"529 with an HTTP date 2 s ahead",
       {Status(529, "Tue, 14 Nov 2023 22:13:22 GMT"), Status(200)},
       200,
       2,
       {2000ms}},
      {"503 without Retry-After backs off exponentially, three attempts in all",
       {Status(503)},
       503,
       3,
       {1000ms, 2000ms}},
      {"a date in the past means now",
       {Status(500, "Mon, 13 Nov 2023 00:00:00 GMT"), Status(200)},
       200,
       2,
       {0ms}},
      {"400 is not retried", {Status(400), Status(200)}, 400, 1, {}},
      {"401 is not retried", {Status(401), Status(200)}, 401, 1, {}},
      {"a wait beyond the limit is not taken", {Status(429, "3600"), Status(200)}, 429, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Scripted(c.script);
    ASSERT_TRUE(server);
    FakeSleeper sleeper;
    Client client;
    auto reply = DoWithRetry(client, Context::Background(), Post(*server), sleeper.Policy());
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, c.final_status);
    EXPECT_EQ(server->requests().size(), c.requests);
    EXPECT_EQ(sleeper.waits, c.waits);
  }
}

TEST(RetryTest, ConnectionRefusedIsRetriedAndReportedAsNoAnswer) {
  // A port nobody listens on: a server started and stopped at once.
  std::string url;
  {
    auto server = Scripted({Status(200)});
    ASSERT_TRUE(server);
    url = server->url();
  }
  Request request;
  request.method = "POST";
  request.url = url + "/x";
  FakeSleeper sleeper;
  auto reply = DoWithRetry(Client(), Context::Background(), request, sleeper.Policy());
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(ErrorKind::kNoAnswer)) << reply.error().message();
  EXPECT_THAT(sleeper.waits, ElementsAre(1000ms, 2000ms));
}

TEST(RetryTest, NeverWaitsPastTheDeadlineAndStopsWhenCancelled) {
  auto server = Scripted({Status(429, "5"), Status(200)});
  ASSERT_TRUE(server);

  // 5 s asked, 2 s left: the 429 goes back without a second attempt.
  FakeSleeper sleeper;
  Context short_ctx = Context::WithTimeout(Context::Background(), 2s);
  auto reply = DoWithRetry(Client(), short_ctx, Post(*server), sleeper.Policy());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 429);
  EXPECT_TRUE(sleeper.waits.empty());
  EXPECT_EQ(server->requests().size(), 1u);

  // The client's 500 ms time-out bounds the whole call: a 1 s wait does not
  // fit, so the 503 goes back after one attempt.
  auto server3 = Scripted({Status(503, "1"), Status(200)});
  ASSERT_TRUE(server3);
  FakeSleeper bounded;
  ClientOptions options;
  options.timeout = 500ms;
  auto limited =
      DoWithRetry(Client(options), Context::Background(), Post(*server3), bounded.Policy());
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 503);
  EXPECT_TRUE(bounded.waits.empty());
  EXPECT_EQ(server3->requests().size(), 1u);

  // Cancelled during the wait: the real sleeper returns at once.
  auto server2 = Scripted({Status(503, "20"), Status(200)});
  ASSERT_TRUE(server2);
  Context cancelled = Context::WithCancel(Context::Background());
  RetryPolicy policy;
  policy.sleep = [&cancelled](const Context& ctx, std::chrono::milliseconds d) {
    cancelled.Cancel();
    return SleepFor(ctx, d);
  };
  auto stopped = DoWithRetry(Client(), cancelled, Post(*server2), policy);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().Is(ErrorKind::kCanceled));
  EXPECT_EQ(server2->requests().size(), 1u);
}

}  // namespace
}  // namespace corvane::net
