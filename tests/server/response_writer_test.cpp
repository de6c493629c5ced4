/*
 * Checks that WriteResponse writes an HttpResponse to a Transport: the status line, the headers,
 * framing it computes itself, and the body, however many partial writes the transport needs.
 * RecordingTransport accepts at most piece bytes per WriteSome call and keeps every chunk, so a
 * test can count the writes and compare the joined bytes.
 */
#include "server/response_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <string>
#include <vector>

namespace corvane::server {
namespace {

// Keeps every write as the socket would have seen it, taking at most
// `piece` bytes per call like a busy socket does.
class RecordingTransport final : public Transport {
 public:
  explicit RecordingTransport(size_t piece) : piece_(piece) {}

  // Reads end at once with eof, because only the writing side is exercised.
  size_t ReadSome(char*, size_t, ErrorCode& ec) override {
    ec = boost::asio::error::eof;
    return 0;
  }
  size_t WriteSome(const char* data, size_t size, ErrorCode& ec) override {
    // Taking fewer bytes than offered forces the writer to loop until everything has gone out.
    const size_t n = std::min(size, piece_);
    writes.emplace_back(data, n);
    ec = {};
    return n;
  }
  void SetReadLimits(Clock::time_point, Clock::duration) override {}

  std::string Sent() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  std::vector<std::string> writes;

 private:
  size_t piece_;
};

HttpResponse JsonReply(std::string body) {
  HttpResponse res;
  res.SetHeader("Content-Type", "application/json");
  // A wrong length is set on purpose; the sent head must carry the real one instead.
  res.SetHeader("Content-Length", "999");  // framing is the writer's own
  res.body = std::move(body);
  return res;
}

TEST(WriteResponseTest, ASmallReplyLeavesInOneWriteWithItsOwnFraming) {
  RecordingTransport transport(1 << 20);
  // A 1 MiB piece fits the whole reply, so a single write means the head and body were sent
  // together.
  ASSERT_TRUE(WriteResponse(transport, JsonReply(R"({"ok":true})"), 11, /*keep_alive=*/true,
                            /*head_only=*/false));
  ASSERT_EQ(transport.writes.size(), 1u);
  const std::string& sent = transport.writes[0];
  EXPECT_TRUE(sent.starts_with("HTTP/1.1 200 OK\r\n")) << sent;
  EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Content-Length: 11\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("999"), std::string::npos);
  EXPECT_TRUE(sent.ends_with("\r\n\r\n{\"ok\":true}")) << sent;
}

TEST(WriteResponseTest, EveryByteArrivesWhateverTheSizesOfBodyAndWrites) {
  struct Case {
    size_t body_bytes;
    size_t piece;
    bool head_only;
  };
  // The cases cover an empty body, 70,000 bytes in one piece, the same in 1,000-byte pieces (at
  // least 70 writes), 500 bytes in 7-byte pieces that don't divide evenly, and a head-only reply
  // that declares 500 bytes but sends none.
  for (const Case& c :
       {Case{0, 1 << 20, false}, Case{70'000, 1 << 20, false}, Case{70'000, 1'000, false},
        Case{500, 7, false}, Case{500, 1 << 20, true}}) {
    RecordingTransport transport(c.piece);
    const std::string body(c.body_bytes, 'x');
    ASSERT_TRUE(WriteResponse(transport, JsonReply(body), 11, false, c.head_only));
    const std::string sent = transport.Sent();
    const size_t end_of_head = sent.find("\r\n\r\n");
    ASSERT_NE(end_of_head, std::string::npos);
    EXPECT_NE(sent.find("Content-Length: " + std::to_string(c.body_bytes) + "\r\n"),
              std::string::npos);
    // keep_alive is false here, so every head must say Connection: close.
    EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(sent.substr(end_of_head + 4), c.head_only ? "" : body)
        << c.body_bytes << " bytes in pieces of " << c.piece;
  }
}

}  // namespace
}  // namespace corvane::server
