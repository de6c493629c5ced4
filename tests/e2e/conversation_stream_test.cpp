// Streamed answers, Stop and kept conversations, through the real binary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/json.h"
#include "e2e/http_client.h"
#include "e2e/provider_run.h"
#include "fakes/fake_server.h"
#include "fakes/stream_shapes.h"
#include "support/temp_dir.h"

namespace corvane::testing {
namespace {

using Ordered = json::OrderedJson;

// The journal's extraction is told the message is not journal material; the
// physician streams "Rest " and then holds "the knee." until released.
fakes::FakeResponse Answer(const fakes::FakeRequest& req) {
  fakes::FakeResponse res;
  if (req.body.find("\"journal_operation_extraction\"") != std::string::npos) {
    res.body =
        R"({"choices":[{"message":{"content":"{\"language\":\"en\",\"relevant\":false,\"operations\":[],\"summary\":\"\",\"ambiguities\":[]}"}}]})";
    return res;
  }
  res.headers = {{"Content-Type", "text/event-stream"}};
  res.chunks = fakes::OpenAIStream({"Rest ", "the knee."});
  res.hold_after = 1;
  return res;
}

// Sends a streamed chat turn and reads until the first piece of the answer
// has arrived; then closes the connection, as the page's Stop does.
std::string ReadFirstPieceThenStop(const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kCorvanePort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  const std::string request = "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:8083\r\n"
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string seen;
  char chunk[4096];
  ssize_t n;
  while (seen.find("event: delta") == std::string::npos &&
         (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
    seen.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return seen;
}

Ordered CurrentConversation() {
  RawResponse res = Request(kCorvanePort, "GET", "/api/conversations/current");
  EXPECT_EQ(res.status, 200) << res.body;
  return Ordered::parse(res.body, nullptr, false)["conversation"];
}

TEST(ConversationStreamTest, StopEndsTheProviderCallAndKeepsThePartialAnswerAcrossARestart) {
  TempDir tmp;
  auto fake = fakes::FakeServer::Start(Answer);
  ASSERT_TRUE(fake) << fake.error().message();
  auto corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);

  const std::string seen =
      ReadFirstPieceThenStop(R"({"message":"My knee hurts after running","stream":true})");
  EXPECT_NE(seen.find("event: journal"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(data: {"text":"Rest"})"), std::string::npos) << seen;
  // The provider's connection closes at once: no further tokens are paid for.
  EXPECT_TRUE((*fake)->WaitForEarlyClose(std::chrono::seconds(10)));

  // The stopped answer is kept as far as the patient saw it, marked so; it
  // is there again after a restart.
  EXPECT_EQ(Stop(*corvane), 0);
  corvane = StartCorvane(tmp, (*fake)->url());
  ASSERT_NE(corvane, nullptr);
  Ordered conversation = CurrentConversation();
  EXPECT_EQ(conversation["title"], "My knee hurts after running");
  ASSERT_EQ(conversation["turns"].size(), 2u) << conversation.dump();
  EXPECT_EQ(conversation["turns"][0]["text"], "My knee hurts after running");
  EXPECT_EQ(conversation["turns"][1]["status"], "stopped");
  EXPECT_EQ(conversation["turns"][1]["text"], "Rest");
  (*fake)->Release();
  EXPECT_EQ(Stop(*corvane), 0);
}

}  // namespace
}  // namespace corvane::testing
