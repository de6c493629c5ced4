#ifndef CORVANE_TESTS_SERVER_LOCAL_REQUEST_H_
#define CORVANE_TESTS_SERVER_LOCAL_REQUEST_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "server/http_message.h"
#include "server/url_path.h"

namespace corvane::server {

// The port the in-process tests give the Server; never bound, since they
// call Handle directly.
inline constexpr uint16_t kLocalTestPort = 8083;

// A request as the transport hands it over from the page: the target
// parsed into path and query, our own Host first, then the given headers.
inline HttpRequest LocalRequest(
    std::string method, std::string target, std::string body = "",
    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  HttpRequest req;
  req.method = std::move(method);
  req.target = std::move(target);
  auto parsed = ParseRequestTarget(req.target);
  EXPECT_TRUE(parsed.has_value()) << req.target;
  if (parsed) {
    req.path = parsed->path;
    req.query = parsed->query;
  }
  req.headers.Add("Host", "127.0.0.1:" + std::to_string(kLocalTestPort));
  for (const auto& [name, value] : headers) req.headers.Add(name, value);
  req.body = std::move(body);
  return req;
}

// The whole body a reply sends: its text, or what its file body streams.
inline std::string BodyOf(const HttpResponse& res) {
  if (!res.file_body) return res.body;
  std::string out;
  for (const FileBody::Part& part : res.file_body->parts) {
    out += part.text;
    std::string bytes(static_cast<size_t>(part.length), '\0');
    ssize_t n = ::pread(res.file_body->file->get(), bytes.data(), bytes.size(), part.offset);
    EXPECT_EQ(n, part.length);
    out += bytes;
  }
  return out + res.file_body->trailer;
}

}  // namespace corvane::server

#endif  // CORVANE_TESTS_SERVER_LOCAL_REQUEST_H_
