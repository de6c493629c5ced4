#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/serving_fixture.h"
#include "server/test_client.h"

// What the server does with clients that send too much, too slowly, or stop
// reading.
namespace corvane::server {
namespace {

using testing::RawRequest;
using testing::TestClient;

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

}  // namespace
}  // namespace corvane::server
