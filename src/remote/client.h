#ifndef CORVANE_REMOTE_CLIENT_H_
#define CORVANE_REMOTE_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/context.h"
#include "core/result.h"
#include "net/client.h"
#include "remote/consultation_client.h"
#include "remote/protocol.h"
#include "remote/token_source.h"

namespace corvane::remote {

// Appended to the base URL's path.
inline constexpr char kConsultationPath[] = "/v1/consultations";
// The largest reply body the protocol allows.
inline constexpr std::size_t kMaxResponseBytes = 2 * 1024 * 1024;
// The whole exchange when no HTTP client is given: a consultation may think
// for minutes.
inline constexpr std::chrono::seconds kDefaultConsultTimeout{600};

struct ClientOptions {
  std::string BaseURL;
  // Null: each call uses a new client with kDefaultConsultTimeout and the
  // protocol's reply limit. A given client is used as it is; the reply limit
  // is then checked on the body it returns (and a cap of its own that cuts
  // a body short reads as "read consultation response: ...").
  std::shared_ptr<net::Client> HTTPClient;
  // Null: every consultation fails with "server session is unavailable".
  std::shared_ptr<TokenSource> Tokens;
  // Accepts a plain-HTTP base URL; never set in the application.
  bool AllowInsecureForTests = false;
};

// The HTTPS client of the consultation service. One exchange per call, no
// retries; it holds no mutable state, so concurrent calls are fine.
class Client : public RemoteConsultationClient {
 public:
  explicit Client(ClientOptions options);

  // Validates the request (nothing is sent when it is invalid), posts it with
  // the bearer credential and the idempotency key, and checks that the reply
  // answers this very request before looking at its status.
  Status Consult(const Context& ctx, const ConsultationRequest& request,
                 ConsultationResponse* response) override;

  // BaseURL with its path's trailing "/" removed, kConsultationPath
  // appended, and any query or fragment dropped.
  Result<std::string> endpoint() const;

 private:
  const ClientOptions options_;
};

}  // namespace corvane::remote

#endif  // CORVANE_REMOTE_CLIENT_H_
