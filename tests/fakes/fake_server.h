#ifndef CORVANE_TESTS_FAKES_FAKE_SERVER_H_
#define CORVANE_TESTS_FAKES_FAKE_SERVER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "fakes/self_signed_cert.h"

namespace corvane::fakes {

struct FakeRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First value of the named header, case-insensitively; empty when absent.
  std::string Header(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Answer only after FakeServer::Release(); if the server stops first, the
  // connection is dropped unanswered.
  bool stall = false;

  // When not empty, the body is sent as these pieces instead, each as one
  // chunk of the chunked coding, `chunk_pause` apart; the connection closes
  // after the last one.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_pause{0};
  // Hold after this many chunks until FakeServer::Release().
  std::optional<size_t> hold_after;
  // Close the connection after the chunks without the chunked coding's end:
  // a stream cut mid-way.
  bool cut = false;
};

// Runs on the server's thread, one request at a time; it must not block
// (use `delay` or `stall` to hold an answer back).
using Handler = std::function<FakeResponse(const FakeRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 at an ephemeral port, for tests of
// outbound calls. TLS when certificate files are given. It records every
// request and stops in its destructor, dropping open connections.
class FakeServer {
 public:
  static Result<std::unique_ptr<FakeServer>> Start(Handler handler,
                                                   std::optional<TlsFiles> tls = std::nullopt);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string url() const;
  uint16_t port() const;

  // The requests received so far, in order of arrival.
  std::vector<FakeRequest> requests() const;

  // Lets stalled and held answers go, now and from then on.
  void Release();

  // How many connections were accepted so far.
  int Connections() const;

  // How many clients closed the connection before a chunked body ended.
  int ClosedEarly() const;

  // Waits up to `limit` until a client has closed a connection before its
  // chunked body ended; whether one did.
  bool WaitForEarlyClose(std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  explicit FakeServer(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::fakes

#endif  // CORVANE_TESTS_FAKES_FAKE_SERVER_H_
