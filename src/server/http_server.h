#ifndef CORVANE_SERVER_HTTP_SERVER_H_
#define CORVANE_SERVER_HTTP_SERVER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "core/result.h"
#include "server/http_message.h"
#include "server/request_reader.h"
#include "server/wake_pipe.h"

namespace corvane::server {

class DisconnectWatcher;
class Transport;

// A small synchronous HTTP/1.1 server: one thread per connection, keep-alive.
// A handler may run as long as it needs (one request may wait on a model for
// a very long time and must not hold up the page's other requests), but the
// client is held to limits: each route's body limit, checked on the headers,
// and time limits on sending a request, on reading our reply and on idling
// between requests. No request, however malformed, ends the process. The
// port is taken by Listen, long before Serve, so a second copy of the program
// fails before it opens anything else.
class HttpServer {
 public:
  using Clock = std::chrono::steady_clock;

  // What clients are held to. The defaults suit the page on loopback.
  struct Limits {
    RequestLimits request;  // its max_body is Serve's argument
    // A kept-alive connection with no request under way closes after this.
    Clock::duration idle = std::chrono::seconds(60);
    // A reply the client takes no byte of for this long is abandoned.
    Clock::duration write_stall = std::chrono::seconds(30);
  };

  // Binds and listens at once (with SO_REUSEADDR). Port 0 picks a free port.
  // Errors read like "listen tcp 127.0.0.1:8083: bind: address already in use".
  static Result<std::unique_ptr<HttpServer>> Listen(std::string host, uint16_t port);

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Serve must have returned (or never been called).
  ~HttpServer();

  // The bound address, e.g. "127.0.0.1:8083" or "[::1]:8083", real port included.
  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  // Before Serve: replaces the default limits (tests shorten the times).
  void SetLimits(const Limits& limits) { limits_ = limits; }

  // Before Serve: `quiet` runs on a thread of its own once no request has
  // been under way for `after`, once per busy spell, never while a request
  // runs. The process hands the memory a burst of requests freed back to the
  // system there, without making the next request of a burst pay for it.
  void WhenQuiet(Clock::duration after, std::function<void()> quiet);

  // Accepts connections and runs `handler` for each request until Shutdown;
  // a request whose body exceeds max_body(path) is answered 413 unread.
  // Returns once every connection thread has ended, so the caller may then
  // release whatever the handlers use. The result is an error only for a
  // real server failure, never for the shutdown itself. Call it once.
  Status Serve(Handler handler, BodyLimit max_body);

  // Starts a graceful shutdown and returns at once; callable from any thread,
  // a handler's after_write included. The listener closes and idle
  // connections are closed at once; requests in progress may finish until
  // `deadline`. At the deadline the Context of every request still running is
  // cancelled and its socket shut, and Serve waits for those threads to end.
  // A second call can only bring the deadline closer.
  void Shutdown(Clock::time_point deadline);

 private:
  struct Connection;

  HttpServer(int listen_fd, std::string address, uint16_t port, std::unique_ptr<WakePipe> closing);

  // What every connection thread uses while Serve runs.
  struct Session {
    const Handler& handler;
    RequestLimits limits;
    DisconnectWatcher& watcher;
  };

  Status AcceptLoop(const Session& session);
  void StartConnection(int fd, const Session& session);
  void RunConnection(Connection& conn, const Session& session);
  void ServeRequests(Connection& conn, Transport& transport, const Session& session);
  // Runs the handler for one request and writes its reply; false when the
  // connection must close afterwards.
  bool Answer(Connection& conn, Transport& transport, const Session& session, HttpRequest& request,
              const ReadOutcome& got);
  // Waits until the next request starts arriving; false when the connection
  // should close instead (shutdown or the idle limit while idle, or a failed
  // socket).
  bool AwaitRequest(Connection& conn, bool buffered);
  void WaitForConnections();
  void JoinFinished(bool all);
  void CloseListenerLocked();
  // The thread of WhenQuiet's callback, until shutdown starts.
  void RunWhenQuiet();
  // Bracket the handling of one request, reply and after_write included.
  void RequestStarted();
  void RequestEnded();

  const std::string address_;
  const uint16_t port_;
  std::unique_ptr<WakePipe> closing_;  // notified once, when shutdown starts
  Limits limits_;

  std::mutex mu_;
  std::condition_variable changed_;                     // a connection ended or the deadline moved
  int listen_fd_;                                       // guarded by mu_; -1 once closed
  bool serving_ = false;                                // guarded by mu_
  bool shutting_down_ = false;                          // guarded by mu_
  Clock::time_point deadline_;                          // guarded by mu_
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by mu_

  Clock::duration quiet_after_{};
  std::function<void()> quiet_;
  std::condition_variable quiet_changed_;  // a request started or ended, or shutdown
  int in_flight_ = 0;                      // guarded by mu_
  bool busy_since_quiet_ = false;          // guarded by mu_
  Clock::time_point last_request_end_;     // guarded by mu_
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_HTTP_SERVER_H_
