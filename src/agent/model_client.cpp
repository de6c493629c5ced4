#include "agent/model_client.h"

#include "agent/provider_error.h"

namespace corvane::agent {
namespace {

std::shared_ptr<const net::Client> OwnTransport(const ModelClientOptions& options) {
  net::ClientOptions transport;
  transport.timeout = options.timeout;
  transport.max_response_bytes = options.max_answer_bytes;
  transport.connections = options.connections;
  return std::make_shared<const net::Client>(transport);
}

}  // namespace

ModelClient::ModelClient(ModelClientOptions options)
    : options_(std::move(options)), http_(options_.http ? options_.http : OwnTransport(options_)) {
  options_.retry.service = options_.provider;
}

Result<net::Response> ModelClient::PostJSON(const Context& ctx, std::string_view path,
                                            std::string body) const {
  net::Request request;
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json");
  return Send(ctx, std::move(request), path);
}

Result<net::Response> ModelClient::PostJSON(const Context& ctx, std::string_view path,
                                            std::string body, net::BodySink sink) const {
  net::Request request;
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body_sink = std::move(sink);
  return Send(ctx, std::move(request), path);
}

Result<net::Response> ModelClient::PostMultipart(const Context& ctx, std::string_view path,
                                                 net::Multipart parts) const {
  net::Request request;
  // libcurl writes the multipart Content-Type with its boundary.
  request.multipart = std::move(parts);
  return Send(ctx, std::move(request), path);
}

Result<net::Response> ModelClient::Send(const Context& ctx, net::Request request,
                                        std::string_view path) const {
  request.method = "POST";
  request.url = options_.base_url + std::string(path);
  request.headers.insert(request.headers.begin(), options_.headers.begin(), options_.headers.end());
  return net::DoWithRetry(*http_, ctx, request, options_.retry);
}

Error ModelClient::HTTPFailure(std::string message, const net::Response& reply) const {
  return agent::HTTPFailure(std::move(message), options_.provider, options_.key_setting, reply,
                            options_.key);
}

Error ModelClient::TransportFailure(const Error& cause) const {
  return agent::TransportFailure(cause, options_.provider);
}

}  // namespace corvane::agent
