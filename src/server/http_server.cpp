#include "server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "core/file.h"
#include "core/log.h"
#include "server/disconnect_watcher.h"
#include "server/response_writer.h"
#include "server/transport.h"

namespace corvane::server {

namespace beast = boost::beast;

namespace {

// How long Serve gives requests in progress when it stops on its own failure.
constexpr std::chrono::seconds kFailureGrace(5);

std::string JoinHostPort(const std::string& host, uint16_t port) {
  bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The numeric host and port of a socket address.
std::string FormatAddress(const sockaddr_storage& addr, uint16_t* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    *port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    *port = ntohs(in4.sin_port);
  }
  return JoinHostPort(text, *port);
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// accept(2) giving a blocking, close-on-exec socket (a child process such as
// the PDF converter must not inherit the patient's connections).
int AcceptSocket(int listen_fd) {
#if defined(__linux__)
  return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
#else
  int fd = accept(listen_fd, nullptr, nullptr);
  if (fd < 0) return fd;
  // BSD sockets inherit the listener's O_NONBLOCK.
  int flags = fcntl(fd, F_GETFL);
  if (!SetCloseOnExec(fd) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
#endif
}

// Errors after which accepting can go on once resources free up.
bool IsTemporaryAcceptError(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

HttpResponse PlainResponse(int status, std::string body) {
  HttpResponse res;
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body = std::move(body);
  return res;
}

// Runs the handler; an exception escaping it becomes a 500 for this request
// only, and never takes down the connection thread or the process.
HttpResponse RunHandler(const Handler& handler, HttpRequest& request) {
  try {
    return handler(request);
  } catch (...) {
    // Neither the exception text nor the path: either may carry patient data.
    LogLine("http: a request handler failed with an exception; answered 500");
  }
  return PlainResponse(500, "500 Internal Server Error");
}

// After a refusal the client may still be sending the body we will not
// read. Closing at once with unread bytes resets the connection, and the
// client may lose our answer with it; so read and drop a bounded amount
// first.
void DrainBeforeClose(int fd, Transport& transport) {
  constexpr size_t kMaxDrained = 4 << 20;
  constexpr auto kMaxWait = std::chrono::seconds(1);
  ::shutdown(fd, SHUT_WR);
  transport.SetReadLimits(Transport::Clock::now() + kMaxWait, kMaxWait);
  char sink[16 * 1024];
  for (size_t drained = 0; drained < kMaxDrained;) {
    Transport::ErrorCode ec;
    size_t n = transport.ReadSome(sink, sizeof sink, ec);
    if (ec || n == 0) break;
    drained += n;
  }
}

}  // namespace

struct HttpServer::Connection {
  explicit Connection(int fd) : fd(fd) {}

  const int fd;  // the socket's descriptor, valid until `closed`
  std::thread thread;
  // Guarded by the server's mu_:
  bool closed = false;                 // the descriptor is released
  bool finished = false;               // the thread has nothing left to do
  std::optional<Context> request_ctx;  // of the request being handled
};

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::string host, uint16_t port) {
  std::string where = JoinHostPort(host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
      rc != 0) {
    return Error("listen tcp " + where + ": lookup " + host + ": " + LowerAscii(gai_strerror(rc)));
  }
  // Prefer IPv4, as a name like "localhost" usually means 127.0.0.1.
  const addrinfo* chosen = found;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  }
  sockaddr_storage addr{};
  std::memcpy(&addr, chosen->ai_addr, chosen->ai_addrlen);
  socklen_t addr_len = chosen->ai_addrlen;
  int family = chosen->ai_family;
  freeaddrinfo(found);
  uint16_t ignored_port;
  where = FormatAddress(addr, &ignored_port);

  auto fail = [&](const char* op, int fd) -> Error {
    int err = errno;
    if (fd >= 0) close(fd);
    return Error("listen tcp " + where + ": " + op + ": " + ErrnoText(err));
  };
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return fail("socket", -1);
  if (!SetCloseOnExec(fd)) return fail("fcntl", fd);
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail("setsockopt", fd);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) return fail("bind", fd);
  if (listen(fd, SOMAXCONN) != 0) return fail("listen", fd);
  // Non-blocking, so that a connection that vanishes between poll and
  // accept cannot stall the accept loop.
  if (!SetNonBlocking(fd)) return fail("fcntl", fd);

  sockaddr_storage bound{};
  socklen_t bound_len = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0) {
    return fail("getsockname", fd);
  }
  uint16_t real_port = 0;
  std::string address = FormatAddress(bound, &real_port);

  auto closing = WakePipe::Create();
  if (!closing) {
    close(fd);
    return closing.error().Wrap("listen tcp " + where);
  }
  return std::unique_ptr<HttpServer>(
      new HttpServer(fd, std::move(address), real_port, std::move(*closing)));
}

HttpServer::HttpServer(int listen_fd, std::string address, uint16_t port,
                       std::unique_ptr<WakePipe> closing)
    : address_(std::move(address)),
      port_(port),
      closing_(std::move(closing)),
      listen_fd_(listen_fd) {}

HttpServer::~HttpServer() {
  std::lock_guard<std::mutex> lock(mu_);
  CloseListenerLocked();
}

void HttpServer::CloseListenerLocked() {
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

Status HttpServer::Serve(Handler handler, BodyLimit max_body) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (serving_) return Error("http: Serve called twice");
    if (shutting_down_) return OkStatus();
    serving_ = true;
  }
  Status result;
  std::thread quiet;  // ends once shutdown has started
  auto watcher = DisconnectWatcher::Start();
  // Connection threads use the session until WaitForConnections returns,
  // long after the accept loop has ended.
  std::optional<Session> session;
  if (!watcher) {
    result = watcher.error();
  } else {
    session.emplace(Session{handler, limits_.request, **watcher});
    session->limits.max_body = std::move(max_body);
    if (quiet_) {
      try {
        quiet = std::thread([this] { RunWhenQuiet(); });
      } catch (const std::system_error&) {
        // Without the thread, freed memory only stays with the heap.
      }
    }
    result = AcceptLoop(*session);
  }
  if (!result) Shutdown(Clock::now() + kFailureGrace);
  {
    std::lock_guard<std::mutex> lock(mu_);
    CloseListenerLocked();
  }
  WaitForConnections();
  if (quiet.joinable()) quiet.join();
  // The watcher (destroyed here) outlives every connection that used it.
  std::lock_guard<std::mutex> lock(mu_);
  serving_ = false;
  return result;
}

Status HttpServer::AcceptLoop(const Session& session) {
  int listen_fd;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listen_fd = listen_fd_;
  }
  int backoff_ms = 0;
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {closing_->read_fd(), POLLIN, 0}};
    if (poll(fds, 2, backoff_ms > 0 ? backoff_ms : -1) < 0) {
      if (errno == EINTR) continue;
      return Error("accept tcp " + address_ + ": poll: " + ErrnoText(errno));
    }
    if (fds[1].revents != 0) return OkStatus();
    if (fds[0].revents == 0 && backoff_ms == 0) continue;
    int fd = AcceptSocket(listen_fd);
    if (fd < 0) {
      int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED ||
          err == EPROTO) {
        continue;
      }
      if (IsTemporaryAcceptError(err)) {
        // Out of descriptors or memory: wait a little longer each time.
        backoff_ms = std::min(backoff_ms == 0 ? 5 : backoff_ms * 2, 1000);
        continue;
      }
      return Error("accept tcp " + address_ + ": accept: " + ErrnoText(err));
    }
    backoff_ms = 0;
    JoinFinished(/*all=*/false);
    StartConnection(fd, session);
  }
}

void HttpServer::StartConnection(int fd, const Session& session) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
  // Where send(2) has no MSG_NOSIGNAL, a client gone mid-write must not
  // raise SIGPIPE and end the process.
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  auto conn = std::make_unique<Connection>(fd);
  Connection* raw = conn.get();
  std::lock_guard<std::mutex> lock(mu_);
  try {
    raw->thread = std::thread([this, raw, &session] { RunConnection(*raw, session); });
  } catch (const std::system_error&) {
    // No thread to serve it: drop the connection, the client will retry.
    close(fd);
    return;
  }
  connections_.push_back(std::move(conn));
}

bool HttpServer::AwaitRequest(Connection& conn, bool buffered) {
  if (!buffered) {
    // Idle until the first byte arrives; the closing pipe ends the wait,
    // and so does the idle limit.
    pollfd fds[2] = {{conn.fd, POLLIN, 0}, {closing_->read_fd(), POLLIN, 0}};
    const Clock::time_point deadline = Clock::now() + limits_.idle;
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      int rc = poll(fds, 2, static_cast<int>(std::min<int64_t>(left, 60'000)));
      if (rc > 0) break;
      if (rc < 0 && errno != EINTR) return false;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A connection with no request under way is idle, and idle connections
  // close as soon as shutdown starts.
  return !shutting_down_;
}

void HttpServer::RunConnection(Connection& conn, const Session& session) {
  SocketTransport transport(conn.fd, limits_.write_stall);
  try {
    ServeRequests(conn, transport, session);
  } catch (const std::exception&) {
    // Out of memory or threads while serving: this connection ends, the
    // process serves on.
    LogLine("http: a connection failed with an exception; closed");
  }
  std::lock_guard<std::mutex> lock(mu_);
  ::shutdown(conn.fd, SHUT_WR);
  ::close(conn.fd);
  conn.closed = true;
  conn.finished = true;
  changed_.notify_all();
}

void HttpServer::ServeRequests(Connection& conn, Transport& transport, const Session& session) {
  beast::flat_buffer buffer;
  for (;;) {
    if (!AwaitRequest(conn, buffer.size() > 0)) return;
    HttpRequest request;
    ReadOutcome got = ReadRequest(transport, buffer, session.limits, &request);
    switch (got.kind) {
      case ReadOutcome::Kind::kGone:
        return;
      case ReadOutcome::Kind::kRefused:
        WriteRefusal(transport, got.status, got.text);
        DrainBeforeClose(conn.fd, transport);
        return;
      case ReadOutcome::Kind::kRequest:
        if (!Answer(conn, transport, session, request, got)) return;
        break;
    }
  }
}

void HttpServer::WhenQuiet(Clock::duration after, std::function<void()> quiet) {
  quiet_after_ = after;
  quiet_ = std::move(quiet);
}

void HttpServer::RunWhenQuiet() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    quiet_changed_.wait(
        lock, [this] { return shutting_down_ || (busy_since_quiet_ && in_flight_ == 0); });
    if (shutting_down_) return;
    const Clock::time_point due = last_request_end_ + quiet_after_;
    if (Clock::now() < due) {
      // A request that starts meanwhile wakes this wait; one that also ended
      // by then has moved the due time, so it is looked at again.
      quiet_changed_.wait_until(lock, due, [this] { return shutting_down_ || in_flight_ > 0; });
      continue;
    }
    busy_since_quiet_ = false;
    lock.unlock();
    try {
      quiet_();
    } catch (...) {
    }
    lock.lock();
  }
}

// Only the moments when the server turns busy or still can matter to the
// quiet thread, so requests in between do not wake it.
void HttpServer::RequestStarted() {
  std::lock_guard<std::mutex> lock(mu_);
  busy_since_quiet_ = true;
  if (in_flight_++ == 0) quiet_changed_.notify_all();
}

void HttpServer::RequestEnded() {
  std::lock_guard<std::mutex> lock(mu_);
  last_request_end_ = Clock::now();
  if (--in_flight_ == 0) quiet_changed_.notify_all();
}

bool HttpServer::Answer(Connection& conn, Transport& transport, const Session& session,
                        HttpRequest& request, const ReadOutcome& got) {
  RequestStarted();
  // Ended however Answer leaves, an exception from the handler included.
  struct EndRequest {
    HttpServer* server;
    ~EndRequest() { server->RequestEnded(); }
  } const ended{this};
  request.ctx = Context::WithCancel(Context::Background());
  {
    std::lock_guard<std::mutex> lock(mu_);
    conn.request_ctx = request.ctx;
  }
  uint64_t ticket = session.watcher.Watch(conn.fd, request.ctx);
  HttpResponse response = RunHandler(session.handler, request);
  if (response.status < 100 || response.status > 999) response = PlainResponse(500, "");
  // A streamed body is still the request's work: the socket stays watched
  // and the Context live (shutdown can cancel it) until the body ends.
  auto end_request = [&] {
    session.watcher.Unwatch(ticket);
    // Work the handler left behind is not tied to this request any more.
    request.ctx.Cancel();
    std::lock_guard<std::mutex> lock(mu_);
    conn.request_ctx.reset();
    return !shutting_down_;
  };
  bool keep_alive = got.keep_alive;
  bool written;
  if (response.stream_body) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (shutting_down_) keep_alive = false;
    }
    written = WriteStreamedResponse(transport, response, got.version, keep_alive, got.head,
                                    [&] { request.ctx.Cancel(); });
    keep_alive = end_request() && keep_alive;
  } else {
    keep_alive = end_request() && keep_alive;
    written = WriteResponse(transport, response, got.version, keep_alive, got.head);
  }
  if (!written) return false;
  if (response.after_write) {
    try {
      response.after_write();
    } catch (...) {
    }
  }
  return keep_alive;
}

void HttpServer::Shutdown(Clock::time_point deadline) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = !shutting_down_;
    if (first || deadline < deadline_) deadline_ = deadline;
    shutting_down_ = true;
    // While serving, the accept loop owns the listener and closes it when it
    // wakes; otherwise nobody else will.
    if (!serving_) CloseListenerLocked();
  }
  changed_.notify_all();
  quiet_changed_.notify_all();
  if (first) closing_->Notify();
}

void HttpServer::WaitForConnections() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    auto all_finished = [&] {
      return std::all_of(connections_.begin(), connections_.end(),
                         [](const auto& c) { return c->finished; });
    };
    while (!all_finished() && Clock::now() < deadline_) changed_.wait_until(lock, deadline_);
    if (!all_finished()) {
      // Out of time: stop outbound work and unblock every socket read/write.
      for (auto& conn : connections_) {
        if (conn->request_ctx) conn->request_ctx->Cancel();
        if (!conn->closed) ::shutdown(conn->fd, SHUT_RDWR);
      }
      changed_.wait(lock, all_finished);
    }
  }
  JoinFinished(/*all=*/true);
}

void HttpServer::JoinFinished(bool all) {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A finished thread only has to return; joining outside the lock keeps
  // the accept loop from waiting on anything else.
  for (auto& conn : done) {
    if (conn->thread.joinable()) conn->thread.join();
  }
}

}  // namespace corvane::server
