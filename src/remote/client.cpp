#include "remote/client.h"

#include <optional>
#include <string>
#include <utility>

#include "core/strings.h"
#include "net/request.h"
#include "net/response.h"
#include "remote/server_url.h"

namespace corvane::remote {

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Result<std::string> Client::endpoint() const {
  const std::optional<ServerURL> url = ParseServerURL(TrimSpace(options_.BaseURL));
  if (!url || url->host.empty()) return Error("valid Corvane server URL is required");
  if (url->scheme != "https" && !options_.AllowInsecureForTests) {
    return Error("Corvane server URL must use HTTPS");
  }
  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return url->scheme + "://" + url->authority + path + kConsultationPath;
}

Status Client::Consult(const Context& ctx, const ConsultationRequest& request,
                       ConsultationResponse* response) {
  if (response != nullptr) *response = ConsultationResponse();
  CORVANE_RETURN_IF_ERROR(request.Validate());
  auto url = endpoint();
  if (!url) return url.error();

  // Why a credential is missing stays out of the error: its text could say
  // more about the credential than a chat error should.
  std::optional<std::string> token;
  if (options_.Tokens) {
    auto current = options_.Tokens->Token(ctx);
    if (current && !TrimSpace(*current).empty()) token = std::move(*current);
  }
  if (!token) return Error("server session is unavailable");

  net::Request post;
  post.method = "POST";
  post.url = std::move(*url);
  post.headers = {
      {"Authorization", "Bearer " + *token},
      {"Content-Type", "application/json"},
      {"X-Corvane-Protocol", kProtocolVersion},
      {"X-Idempotency-Key", request.RequestID},
  };
  post.body = EncodeRequest(request);

  std::optional<net::Client> own_client;
  const net::Client* http = options_.HTTPClient.get();
  if (http == nullptr) {
    net::ClientOptions options;
    options.timeout = kDefaultConsultTimeout;
    // The transfer stops at the first byte past the limit.
    options.max_response_bytes = kMaxResponseBytes;
    http = &own_client.emplace(options);
  }
  auto reply = http->Do(ctx, post);
  if (!reply) {
    if (reply.error().Is(ErrorKind::kTooLarge)) {
      if (own_client) {
        return Error("consultation response exceeds protocol limit", ErrorKind::kTooLarge);
      }
      return reply.error().Wrap("read consultation response");
    }
    return reply.error().Wrap("send consultation request");
  }
  if (reply->body.size() > kMaxResponseBytes) {
    return Error("consultation response exceeds protocol limit", ErrorKind::kTooLarge);
  }

  // Decoded whatever the status: a refusal carries its reason in the body.
  auto decoded = DecodeResponse(reply->body);
  if (!decoded) return decoded.error().Wrap("decode consultation response");
  // A reply to some other request (a confused proxy, a replay) is never used.
  if (decoded->ProtocolVersion != kProtocolVersion || decoded->RequestID != request.RequestID) {
    return Error("consultation response identity mismatch");
  }

  const bool success = reply->status >= 200 && reply->status <= 299;
  std::optional<Error> failure;
  if (decoded->Error) {
    failure = Error("consultation failed: " + decoded->Error->Code);
  } else if (!success) {
    failure = Error("consultation failed with HTTP status " + std::to_string(reply->status));
  }
  if (response != nullptr) *response = std::move(*decoded);
  if (failure) return *failure;
  return OkStatus();
}

}  // namespace corvane::remote
