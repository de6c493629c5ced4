#include "server/test_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "server/http_message.h"

namespace corvane::server::testing {

namespace {

constexpr int kReceiveTimeoutSeconds = 30;

}  // namespace

std::string ClientResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return "";
}

bool ClientResponse::HasHeader(std::string_view name) const {
  for (const auto& field : headers) {
    if (EqualsIgnoreCase(field.first, name)) return true;
  }
  return false;
}

std::unique_ptr<TestClient> TestClient::Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<TestClient>(new TestClient(fd));
}

TestClient::~TestClient() {
  if (fd_ >= 0) close(fd_);
}

bool TestClient::Send(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TestClient::Fill() {
  char chunk[4096];
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::optional<ClientResponse> TestClient::ReadResponse(bool head) {
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  std::string block = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);

  ClientResponse response;
  size_t line_end = block.find("\r\n");
  std::string status_line = block.substr(0, line_end);
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) return std::nullopt;
  response.status = std::atoi(status_line.c_str() + 9);
  while (line_end != std::string::npos) {
    size_t start = line_end + 2;
    line_end = block.find("\r\n", start);
    std::string line =
        block.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    size_t value_start = line.find_first_not_of(' ', colon + 1);
    response.headers.emplace_back(line.substr(0, colon),
                                  value_start == std::string::npos ? "" : line.substr(value_start));
  }
  if (head || response.status < 200) return response;
  if (EqualsIgnoreCase(response.Header("Transfer-Encoding"), "chunked")) {
    while (std::optional<std::string> chunk = ReadChunk()) {
      if (chunk->empty()) return response;
      response.body += *chunk;
    }
    return std::nullopt;
  }
  // Every other reply of our server is framed by Content-Length.
  if (!response.HasHeader("Content-Length")) return std::nullopt;
  size_t length = std::strtoul(response.Header("Content-Length").c_str(), nullptr, 10);
  while (buffer_.size() < length) {
    if (!Fill()) return std::nullopt;
  }
  response.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return response;
}

std::optional<std::string> TestClient::ReadChunk() {
  size_t line_end;
  while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
    if (!Fill()) return std::nullopt;
  }
  const size_t size = std::strtoul(buffer_.c_str(), nullptr, 16);
  buffer_.erase(0, line_end + 2);
  while (buffer_.size() < size + 2) {
    if (!Fill()) return std::nullopt;
  }
  if (buffer_.compare(size, 2, "\r\n") != 0) return std::nullopt;
  std::string data = buffer_.substr(0, size);
  buffer_.erase(0, size + 2);
  return data;
}

bool TestClient::ReadsEndOfStream() {
  char byte;
  for (;;) {
    ssize_t n = recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

std::string TestClient::ReadUntilClosed() {
  while (Fill()) {
  }
  return std::exchange(buffer_, std::string());
}

void TestClient::ShutdownWrite() { shutdown(fd_, SHUT_WR); }

void TestClient::Reset() {
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd_);
  fd_ = -1;
}

std::string RawRequest(std::string_view method, std::string_view target, uint16_t port,
                       std::vector<std::string> headers, std::string_view body) {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const std::string& line : headers) {
    if (EqualsIgnoreCase(line.substr(0, 5), "Host:")) has_host = true;
  }
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const std::string& line : headers) text += line + "\r\n";
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n";
  text += body;
  return text;
}

}  // namespace corvane::server::testing
