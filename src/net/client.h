#ifndef CORVANE_NET_CLIENT_H_
#define CORVANE_NET_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "net/request.h"
#include "net/response.h"

namespace corvane::net {

// The largest answer read from a language-model service (chat, voice
// transcription, journal extraction, image classification), in bytes. Real
// answers stay far below it; a broken or hostile endpoint must not make the
// process hold an unbounded body in memory.
inline constexpr size_t kMaxModelAnswerBytes = size_t{32} << 20;

// Connections left open by finished calls for the next call to the same
// service (HTTP keep-alive, as the services expect), shareable by clients
// with different options: a client made for one call still reuses them.
class KeptConnections;
std::shared_ptr<KeptConnections> NewKeptConnections();

struct ClientOptions {
  // Limit on the whole exchange, from connecting to the last body byte;
  // zero means none (the context's deadline still applies).
  std::chrono::milliseconds timeout{0};
  // Largest response body accepted, in bytes; zero means no limit. A longer
  // body stops the transfer with an error of kind kTooLarge, "response body
  // exceeds N bytes"; nothing of it is returned.
  size_t max_response_bytes = 0;
  // PEM file of trusted CAs. Empty: SSL_CERT_FILE when set, else the
  // system's bundle. Peer and host names are always verified.
  std::string ca_file;
  bool follow_redirects = false;
  // Where finished calls leave their connections; null: the client keeps
  // its own.
  std::shared_ptr<KeptConnections> connections;
};

// An outbound HTTP(S) client over libcurl. Do may be called from any number
// of threads at once: each call has a transfer handle of its own. A call
// that ended cleanly leaves its connection open for the next one to the
// same service (see KeptConnections), so a turn's second call skips the
// connect and TLS handshake; a call cut short closes its connection.
//
// Errors are the bare cause; callers add their own context:
//  - the context cancelled or past its deadline: "context canceled" or
//    "context deadline exceeded", kinds kCanceled and kDeadlineExceeded;
//  - the options' timeout: "context deadline exceeded (client timeout
//    exceeded)", kind kDeadlineExceeded;
//  - an oversized body: kind kTooLarge;
//  - the request's body sink failed: its error, unchanged (the connection
//    is closed at once);
//  - anything else: libcurl's description and detail, e.g. "Couldn't connect
//    to server: Failed to connect to 127.0.0.1 port 9 ..."; of kind kNoAnswer
//    when the connection failed or closed before any byte of an answer.
// The URL is left out of messages: some providers carry the key in it.
// A response of any status (4xx, 5xx included) is a Response, not an error.
//
// Proxies come from the usual environment variables (libcurl's own rules);
// loopback hosts always bypass them, added to NO_PROXY.
class Client {
 public:
  // Reads SSL_CERT_FILE and NO_PROXY (or no_proxy) now, once.
  explicit Client(ClientOptions options = {});

  Result<Response> Do(const Context& ctx, const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
  std::string ca_file_;   // empty: libcurl's default bundle
  std::string no_proxy_;  // the NO_PROXY list with the loopback hosts added
  std::shared_ptr<KeptConnections> kept_;
};

}  // namespace corvane::net

#endif  // CORVANE_NET_CLIENT_H_
