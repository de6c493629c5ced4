#ifndef CORVANE_SERVER_DISCONNECT_WATCHER_H_
#define CORVANE_SERVER_DISCONNECT_WATCHER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "core/result.h"
#include "server/wake_pipe.h"

namespace corvane::server {

// Watches the sockets of requests whose handlers are running and cancels a
// request's Context when its client closes or resets the connection, so that
// a long model call stops once nobody waits for its answer. One thread serves
// every watched socket.
//
// A client that half-closes its sending side counts as gone. A client that
// already sent its next request cannot be watched by peeking on every
// platform; on Linux POLLRDHUP still sees the close, elsewhere the watch ends.
class DisconnectWatcher {
 public:
  static Result<std::unique_ptr<DisconnectWatcher>> Start();

  DisconnectWatcher(const DisconnectWatcher&) = delete;
  DisconnectWatcher& operator=(const DisconnectWatcher&) = delete;
  // Stops and joins the watching thread.
  ~DisconnectWatcher();

  // Starts watching a connected socket; returns the ticket for Unwatch. The
  // socket must stay open until Unwatch returns.
  uint64_t Watch(int fd, Context ctx);
  void Unwatch(uint64_t ticket);

 private:
  struct Entry {
    int fd;
    Context ctx;
    short events;
  };

  explicit DisconnectWatcher(std::unique_ptr<WakePipe> wake) : wake_(std::move(wake)) {}
  void Run();
  // Looks at one socket that poll reported; erases or narrows its entry.
  void Inspect(uint64_t ticket, int fd, short revents);

  std::unique_ptr<WakePipe> wake_;
  std::mutex mu_;
  bool stopping_ = false;              // guarded by mu_
  uint64_t next_ticket_ = 1;           // guarded by mu_
  std::map<uint64_t, Entry> entries_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_DISCONNECT_WATCHER_H_
