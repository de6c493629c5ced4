// Replies whose body is written in pieces while it is produced.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "server/http_server.h"
#include "server/serving_fixture.h"
#include "server/test_client.h"

namespace corvane::server {
namespace {

using testing::RawRequest;

// A producer that writes "first", waits for the test, then writes "second".
struct TwoPieces {
  std::promise<void> first_read;
  std::shared_future<void> first_read_future = first_read.get_future().share();
  std::promise<bool> second_written;

  Handler MakeHandler() {
    return [this](HttpRequest& req) {
      HttpResponse res;
      if (req.path == "/again") {
        res.body = "plain";
        return res;
      }
      res.SetHeader("Content-Type", "text/event-stream");
      res.SetHeader("Content-Length", "5");  // ours to set: a stream has none
      res.stream_body = [this](BodyStream& out) {
        out.Write("first");
        first_read_future.wait_for(kEventWait);
        second_written.set_value(out.Write("second"));
      };
      return res;
    };
  }
};

TEST_F(HttpServerTest, StreamedPiecesReachTheClientBeforeTheBodyEnds) {
  TwoPieces producer;
  Start(producer.MakeHandler());
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/chat", server_->Port(), {}, "{}")));
  auto head = client->ReadResponse(/*head=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(head->HasHeader("Content-Length"));
  EXPECT_EQ(head->Header("Content-Type"), "text/event-stream");

  // The producer is still waiting when its first piece arrives.
  EXPECT_EQ(client->ReadChunk(), "first");
  producer.first_read.set_value();
  EXPECT_EQ(client->ReadChunk(), "second");
  EXPECT_EQ(client->ReadChunk(), "");
  EXPECT_TRUE(producer.second_written.get_future().get());

  // The connection stays usable.
  ASSERT_TRUE(client->Send(RawRequest("GET", "/again", server_->Port())));
  auto again = client->ReadResponse();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->body, "plain");
}

TEST_F(HttpServerTest, ClientLeavingMidStreamCancelsTheProducersWork) {
  std::promise<bool> cancelled;
  std::promise<bool> later_write;
  Start([&](HttpRequest& req) {
    HttpResponse res;
    res.stream_body = [&](BodyStream& out) {
      out.Write("piece");
      // Waits as a provider call would, honouring the request's Context.
      const auto give_up = std::chrono::steady_clock::now() + kEventWait;
      while (!req.ctx.Err() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      cancelled.set_value(req.ctx.Err().has_value());
      later_write.set_value(out.Write("never seen"));
    };
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("POST", "/chat", server_->Port(), {}, "{}")));
  ASSERT_TRUE(client->ReadResponse(/*head=*/true).has_value());
  EXPECT_EQ(client->ReadChunk(), "piece");
  client->Reset();
  EXPECT_TRUE(cancelled.get_future().get());
  EXPECT_FALSE(later_write.get_future().get());
  EXPECT_TRUE(StopAndWait());
}

// A producer that cannot finish says so: the body ends without its last
// chunk and the connection closes, so the client never takes the pieces for
// the whole body.
TEST_F(HttpServerTest, AbortedStreamEndsWithoutTheLastChunk) {
  std::promise<bool> later_write;
  Start([&](HttpRequest&) {
    HttpResponse res;
    res.stream_body = [&](BodyStream& out) {
      out.Write("piece");
      out.Abort();
      later_write.set_value(out.Write("after"));
    };
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send(RawRequest("GET", "/export", server_->Port())));
  ASSERT_TRUE(client->ReadResponse(/*head=*/true).has_value());
  EXPECT_EQ(client->ReadChunk(), "piece");
  EXPECT_EQ(client->ReadChunk(), std::nullopt);
  EXPECT_FALSE(later_write.get_future().get());
}

TEST_F(HttpServerTest, StreamToHttp10EndsWithTheConnection) {
  Start([](HttpRequest&) {
    HttpResponse res;
    res.stream_body = [](BodyStream& out) {
      out.Write("a");
      out.Write("");  // an empty piece must not end the body early
      out.Write("b");
    };
    return res;
  });
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Send("GET /x HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server_->Port()) +
                           "\r\n\r\n"));
  const std::string reply = client->ReadUntilClosed();
  EXPECT_TRUE(reply.starts_with("HTTP/1.0 200")) << reply;
  EXPECT_EQ(reply.find("chunked"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\nab")) << reply;
}

}  // namespace
}  // namespace corvane::server
