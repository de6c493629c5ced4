#ifndef CORVANE_AGENT_MODEL_CLIENT_H_
#define CORVANE_AGENT_MODEL_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "net/client.h"
#include "net/request.h"
#include "net/response.h"
#include "net/retry.h"

namespace corvane::agent {

struct ModelClientOptions {
  // Names the service in errors and in the log line of each retry, e.g.
  // "OpenAI".
  std::string provider;
  // Where the key is configured, e.g. "OPENAI_API_KEY"; empty for a service
  // without one.
  std::string key_setting;
  // No trailing slash; the path of each call is appended.
  std::string base_url;
  // The credential, removed from every error text. The client sends only
  // `headers`, which carry it in the provider's own form.
  std::string key;
  // Sent with every call: the credential, an interface version.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds a whole call, retries included; zero: none (the context's
  // deadline still applies).
  std::chrono::milliseconds timeout{0};
  size_t max_answer_bytes = net::kMaxModelAnswerBytes;
  // How a busy or unreachable service is asked again; its service name is
  // set from `provider`.
  net::RetryPolicy retry;
  // The transport. Null: one of the client's own, with `timeout` and
  // `max_answer_bytes`; a given one is used with its own options instead.
  std::shared_ptr<const net::Client> http;
  // Where the client's own transport keeps its open connections; null:
  // nowhere beyond the client.
  std::shared_ptr<net::KeptConnections> connections;
};

// The one way this program calls a language-model service over HTTP: one
// client per service base URL and key. Every call is retried after a 429, a
// 5xx or a connection that got no answer (net::DoWithRetry), within the
// time-out, and reads at most max_answer_bytes of answer. Holds no mutable
// state: calls may run on any thread at once.
//
// Calls return the service's answer whatever its status, or the transport's
// bare error (see net::Client); the caller reads the answer in its
// interface's terms and words failures with the helpers below, which carry a
// ProviderError and never the key.
class ModelClient {
 public:
  explicit ModelClient(ModelClientOptions options);

  // POSTs a JSON body to base_url + path.
  Result<net::Response> PostJSON(const Context& ctx, std::string_view path, std::string body) const;

  // The same, with a successful answer's body passed to `sink` as it
  // arrives instead of kept; nothing is sent again once it took a byte.
  Result<net::Response> PostJSON(const Context& ctx, std::string_view path, std::string body,
                                 net::BodySink sink) const;

  // POSTs a multipart/form-data body (a file upload) to base_url + path.
  Result<net::Response> PostMultipart(const Context& ctx, std::string_view path,
                                      net::Multipart parts) const;

  // A failing status as an Error with `message` as its text; the detail
  // holds the status's problem and the service's own message from its
  // error body.
  Error HTTPFailure(std::string message, const net::Response& reply) const;

  // A transport error with the provider's detail; see agent::TransportFailure.
  Error TransportFailure(const Error& cause) const;

  const ModelClientOptions& options() const { return options_; }

 private:
  Result<net::Response> Send(const Context& ctx, net::Request request, std::string_view path) const;

  ModelClientOptions options_;
  std::shared_ptr<const net::Client> http_;
};

// Whether a status is a success (2xx).
inline bool IsSuccess(long status) { return status >= 200 && status <= 299; }

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_MODEL_CLIENT_H_
