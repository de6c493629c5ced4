#ifndef CORVANE_TESTS_E2E_HTTP_CLIENT_H_
#define CORVANE_TESTS_E2E_HTTP_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>

namespace corvane::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// One HTTP/1.1 request over a fresh loopback connection, written byte for
// byte as given, so tests control Host and Origin exactly.
inline RawResponse SendRaw(uint16_t port, const std::string& request) {
  RawResponse response;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return response;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char chunk[4096];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) raw.append(chunk, static_cast<size_t>(n));
  ::close(fd);

  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.size() < 12) return response;
  response.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(::tolower(c));
    size_t value = line.find_first_not_of(' ', colon + 1);
    response.headers[name] = value == std::string::npos ? "" : line.substr(value);
    pos = eol + 2;
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

inline RawResponse Request(uint16_t port, const std::string& method, const std::string& target,
                           const std::string& extra_headers = "", const std::string& body = "") {
  return SendRaw(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port) + "\r\nConnection: close\r\n" + extra_headers +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_E2E_HTTP_CLIENT_H_
