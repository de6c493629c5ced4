#include "process/first_piece.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/file.h"
#include "fakes/stream_shapes.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 8083;
constexpr const char* kMessage = R"({"message":"My glucose today was 5.4 mmol/l","stream":true})";

// A loopback connection to the binary; -1 when refused.
int Connect() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<StreamedReply> StreamedPhysicianAnswer(const std::string& target,
                                                     const std::string& body) {
  if (target != "/v1/chat/completions" || body.find(R"("stream":true)") == std::string::npos) {
    return std::nullopt;
  }
  return StreamedReply{fakes::OpenAIStream({"Your glucose ", "is normal."}), kStreamPause};
}

Result<FirstPiece> StreamedTurn(InstantProvider& provider) {
  provider.TakeTally();
  const int fd = Connect();
  if (fd < 0) return PathError("connect", "127.0.0.1:8083", errno);
  const std::string body = kMessage;
  const std::string request =
      "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:8083\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const auto sent = Clock::now();
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);

  // Each event is written as one chunk, so a name never straddles two reads
  // once the reads are joined.
  std::string raw;
  std::optional<Clock::time_point> first_delta;
  char buffer[16384];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
    const auto arrived = Clock::now();
    raw.append(buffer, static_cast<size_t>(n));
    if (!first_delta && raw.find("event: delta") != std::string::npos) first_delta = arrived;
  }
  ::close(fd);
  const ProviderTally tally = provider.TakeTally();
  if (raw.find("event: done") == std::string::npos) {
    return Error("the streamed turn did not end with done: " + raw.substr(0, 400));
  }
  if (!first_delta || tally.first_piece_sent == Clock::time_point{}) {
    return Error("the streamed turn showed no piece of a streamed answer");
  }
  if (*first_delta >= tally.last_piece_sent) {
    return Error("the first piece showed only after the provider's last: not streamed");
  }
  return FirstPiece{*first_delta - tally.first_piece_sent, *first_delta - sent};
}

}  // namespace corvane::bench
