#include "process/instant_provider.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/file.h"

namespace corvane::bench {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct InstantProvider::Impl {
  InstantAnswer answer;
  StreamedAnswer streamed;
  int listener = -1;
  int stop_pipe[2] = {-1, -1};
  uint16_t port = 0;
  std::thread acceptor;
  std::mutex mu;
  std::vector<std::thread> connections;  // guarded by mu
  ProviderTally tally;                   // guarded by mu

  // Waits for fd to become readable; false once the provider stops.
  bool WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return false;
      return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
  }

  void Accept() {
    while (WaitReadable(listener)) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      connections.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Writes reply in chunks and notes when its first and last pieces left.
  bool SendStream(boost::asio::ip::tcp::socket& socket, const StreamedReply& reply,
                  bool keep_alive) {
    boost::system::error_code ec;
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n";
    head += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head), ec);
    Clock::time_point first{}, last{};
    for (size_t i = 0; i < reply.pieces.size() && !ec; ++i) {
      if (i > 0) std::this_thread::sleep_for(reply.pause);
      const std::string& piece = reply.pieces[i];
      std::ostringstream chunk;
      chunk << std::hex << piece.size() << "\r\n" << piece << "\r\n";
      boost::asio::write(socket, boost::asio::buffer(chunk.str()), ec);
      last = Clock::now();
      if (i == 0) first = last;
    }
    if (!ec) boost::asio::write(socket, boost::asio::buffer(std::string("0\r\n\r\n")), ec);
    std::lock_guard<std::mutex> lock(mu);
    tally.first_piece_sent = first;
    tally.last_piece_sent = last;
    return !ec;
  }

  // One connection, request after request; the clock runs from the first
  // byte of a request to the last of its answer.
  void Serve(int fd) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.assign(boost::asio::ip::tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    // Pieces of a stream go out as written, as a service's do.
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    boost::beast::flat_buffer buffer;
    for (;;) {
      if (buffer.size() == 0 && !WaitReadable(fd)) break;
      const auto started = Clock::now();
      http::request_parser<http::string_body> parser;
      // Not boost::none: Beast 1.74 treats an empty limit as exceeded by any
      // Content-Length.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      http::read_header(socket, buffer, parser, ec);
      if (ec) break;
      // libcurl asks before it sends a large body.
      if (parser.get()[http::field::expect] == "100-continue") {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        http::write(socket, go_on, ec);
        if (ec) break;
      }
      http::read(socket, buffer, parser, ec);
      if (ec) break;
      const http::request<http::string_body>& request = parser.get();
      std::optional<StreamedReply> stream;
      if (streamed) stream = streamed(std::string(request.target()), request.body());
      bool sent = true;
      if (stream) {
        sent = SendStream(socket, *stream, request.keep_alive());
      } else {
        http::response<http::string_body> response{http::status::ok, 11};
        response.set(http::field::content_type, "application/json");
        response.body() = answer(std::string(request.target()), request.body());
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(socket, response, ec);
        sent = !ec;
      }
      const auto spent = Clock::now() - started;
      {
        std::lock_guard<std::mutex> lock(mu);
        tally.busy += spent;
        ++tally.requests;
      }
      if (!sent || !request.keep_alive()) break;
    }
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
};

Result<std::unique_ptr<InstantProvider>> InstantProvider::Start(InstantAnswer answer,
                                                                StreamedAnswer streamed) {
  auto impl = std::make_unique<Impl>();
  impl->answer = std::move(answer);
  impl->streamed = std::move(streamed);
  if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) return PathError("pipe", "stop", errno);
  impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener < 0) return PathError("socket", "127.0.0.1", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener, 64) != 0 ||
      ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    return PathError("listen", "127.0.0.1", errno);
  }
  impl->port = ntohs(addr.sin_port);
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->Accept(); });
  return std::unique_ptr<InstantProvider>(new InstantProvider(std::move(impl)));
}

InstantProvider::InstantProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstantProvider::~InstantProvider() {
  char stop = 1;
  (void)!::write(impl_->stop_pipe[1], &stop, 1);
  impl_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    connections.swap(impl_->connections);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(impl_->listener);
  ::close(impl_->stop_pipe[0]);
  ::close(impl_->stop_pipe[1]);
}

std::string InstantProvider::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

ProviderTally InstantProvider::TakeTally() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  ProviderTally taken = impl_->tally;
  impl_->tally = ProviderTally{};
  return taken;
}

}  // namespace corvane::bench
