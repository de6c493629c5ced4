#include "fakes/fake_server.h"

#include <strings.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace corvane::fakes {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The server's state. Everything runs on the server's one thread, except
// Release, requests() and the destructor, which only post, lock or stop.
struct Core {
  asio::io_context io;
  std::optional<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  asio::steady_timer gate{io};  // stalled answers wait on it; it never expires
  bool released = false;
  Handler handler;
  uint16_t port = 0;
  mutable std::mutex mu;
  std::vector<FakeRequest> received;  // guarded by mu
  int closed_early = 0;               // guarded by mu
  int connections = 0;                // guarded by mu
  mutable std::condition_variable closed_early_changed;
  std::thread thread;

  void NoteClosedEarly() {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++closed_early;
    }
    closed_early_changed.notify_all();
  }

  void Accept();

  FakeResponse Handle(const FakeRequest& request) {
    {
      std::lock_guard<std::mutex> lock(mu);
      received.push_back(request);
    }
    try {
      return handler(request);
    } catch (const std::exception& e) {
      FakeResponse failure;
      failure.status = 500;
      failure.body = std::string("handler threw: ") + e.what();
      return failure;
    }
  }
};

}  // namespace

struct FakeServer::Impl : Core {};

std::string FakeRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::string();
}

namespace {

template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <typename... Args>
  Session(Core& server, Args&&... args)
      : server_(server), stream_(std::forward<Args>(args)...), timer_(server.io) {}

  void Start() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->Read();
                              });
    } else {
      Read();
    }
  }

 private:
  void Read() {
    parser_.emplace();
    // Tests upload images and audio. (Boost 1.74 mishandles boost::none
    // here, so the limit is a number.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Close();
    const auto& req = parser_->get();
    FakeRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    for (const auto& field : req) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = req.body();
    keep_alive_ = req.keep_alive();

    FakeResponse answer = server_.Handle(request);
    if (!answer.chunks.empty()) return StartChunks(std::move(answer));
    try {
      response_ = Build(answer);
    } catch (const std::exception& e) {  // a status Beast refuses, or a body it forbids
      FakeResponse failure;
      failure.status = 500;
      failure.body = std::string("fake server: bad response: ") + e.what();
      response_ = Build(failure);
    }

    auto write = [self = this->shared_from_this()](beast::error_code) { self->Write(); };
    if (answer.stall && !server_.released) {
      server_.gate.async_wait(std::move(write));
    } else if (answer.delay.count() > 0) {
      timer_.expires_after(answer.delay);
      timer_.async_wait(std::move(write));
    } else {
      Write();
    }
  }

  http::response<http::string_body> Build(FakeResponse& answer) const {
    http::response<http::string_body> response;
    response.version(11);
    response.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers) response.insert(name, value);
    response.body() = std::move(answer.body);
    response.keep_alive(keep_alive_);
    response.prepare_payload();
    return response;
  }

  void Write() {
    http::async_write(stream_, response_,
                      [self = this->shared_from_this()](beast::error_code ec, size_t) {
                        if (ec || !self->keep_alive_) return self->Close();
                        self->Read();
                      });
  }

  // The head of a chunked answer, then each chunk in turn.
  void StartChunks(FakeResponse answer) {
    chunked_ = std::move(answer);
    std::string head = "HTTP/1.1 " + std::to_string(chunked_.status) + " " +
                       std::string(http::obsolete_reason(
                           http::int_to_status(static_cast<unsigned>(chunked_.status)))) +
                       "\r\n";
    for (const auto& [name, value] : chunked_.headers) head += name + ": " + value + "\r\n";
    head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    WatchForClose();
    Send(std::move(head), [self = this->shared_from_this()] { self->NextChunk(); });
  }

  // The client sends nothing while it waits for the body, so a read that
  // ends means it closed the connection.
  void WatchForClose() {
    stream_.async_read_some(asio::buffer(watch_),
                            [self = this->shared_from_this()](beast::error_code ec, size_t) {
                              if (!ec) return self->WatchForClose();
                              self->ClosedByClient();
                            });
  }

  void ClosedByClient() {
    if (body_ended_) return;
    body_ended_ = true;
    server_.NoteClosedEarly();
  }

  void NextChunk() {
    if (body_ended_) return;
    if (sent_ == chunked_.chunks.size()) {
      body_ended_ = true;  // whatever the client does from here is not early
      if (chunked_.cut) return Close();
      return Send("0\r\n\r\n", [self = this->shared_from_this()] { self->Close(); });
    }
    const std::string& piece = chunked_.chunks[sent_++];
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    auto next = [self = this->shared_from_this()](beast::error_code) { self->NextChunk(); };
    Send(size + piece + "\r\n", [this, next = std::move(next)]() mutable {
      if (chunked_.hold_after && sent_ == *chunked_.hold_after && !server_.released) {
        server_.gate.async_wait(std::move(next));
      } else if (chunked_.chunk_pause.count() > 0 && sent_ < chunked_.chunks.size()) {
        timer_.expires_after(chunked_.chunk_pause);
        timer_.async_wait(std::move(next));
      } else {
        next(beast::error_code());
      }
    });
  }

  template <typename Then>
  void Send(std::string bytes, Then then) {
    out_ = std::move(bytes);
    asio::async_write(stream_, asio::buffer(out_),
                      [self = this->shared_from_this(), then = std::move(then)](
                          beast::error_code ec, size_t) mutable {
                        if (ec) return self->ClosedByClient();
                        then();
                      });
  }

  void Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  Core& server_;
  Stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  bool keep_alive_ = false;
  // A chunked answer under way.
  FakeResponse chunked_;
  size_t sent_ = 0;
  bool body_ended_ = false;  // sent whole, cut on purpose or closed by the client
  std::string out_;
  std::array<char, 256> watch_{};
};

}  // namespace

void Core::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // stopped
    {
      std::lock_guard<std::mutex> lock(mu);
      ++connections;
    }
    if (tls) {
      std::make_shared<Session<TlsStream>>(*this, std::move(socket), *tls)->Start();
    } else {
      std::make_shared<Session<PlainStream>>(*this, std::move(socket))->Start();
    }
    Accept();
  });
}

Result<std::unique_ptr<FakeServer>> FakeServer::Start(Handler handler,
                                                      std::optional<TlsFiles> tls) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  beast::error_code ec;
  if (tls) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(tls->cert_file, ec);
    if (!ec) impl->tls->use_private_key_file(tls->key_file, asio::ssl::context::pem, ec);
    if (ec) return Error("fake server: TLS files: " + ec.message());
  }
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error("fake server: listen: " + ec.message());
  impl->port = impl->acceptor.local_endpoint(ec).port();
  impl->gate.expires_at(asio::steady_timer::time_point::max());
  impl->Accept();
  impl->thread = std::thread([io = &impl->io] { io->run(); });
  return std::unique_ptr<FakeServer>(new FakeServer(std::move(impl)));
}

FakeServer::FakeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeServer::~FakeServer() {
  // Stopping abandons every pending operation; destroying the io_context
  // then frees the sessions and closes their sockets.
  impl_->io.stop();
  impl_->thread.join();
}

std::string FakeServer::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

uint16_t FakeServer::port() const { return impl_->port; }

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->received;
}

int FakeServer::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->connections;
}

int FakeServer::ClosedEarly() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->closed_early;
}

bool FakeServer::WaitForEarlyClose(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->closed_early_changed.wait_for(lock, limit,
                                              [this] { return impl_->closed_early > 0; });
}

void FakeServer::Release() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->released = true;
    impl->gate.cancel();
  });
}

}  // namespace corvane::fakes
