#include "server/disconnect_watcher.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

namespace corvane::server {

namespace {

#ifdef POLLRDHUP
constexpr short kPeerClosed = POLLRDHUP;
#else
constexpr short kPeerClosed = 0;
#endif

}  // namespace

Result<std::unique_ptr<DisconnectWatcher>> DisconnectWatcher::Start() {
  auto wake = WakePipe::Create();
  if (!wake) return wake.error();
  std::unique_ptr<DisconnectWatcher> watcher(new DisconnectWatcher(std::move(*wake)));
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->Run(); });
  } catch (const std::system_error& e) {
    return Error(std::string("start disconnect watcher: ") + e.what());
  }
  return watcher;
}

DisconnectWatcher::~DisconnectWatcher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_->Notify();
  if (thread_.joinable()) thread_.join();
}

uint64_t DisconnectWatcher::Watch(int fd, Context ctx) {
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ticket = next_ticket_++;
    entries_.emplace(ticket, Entry{fd, std::move(ctx), static_cast<short>(POLLIN | kPeerClosed)});
  }
  wake_->Notify();
  return ticket;
}

void DisconnectWatcher::Unwatch(uint64_t ticket) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.erase(ticket);
  }
  // Rebuild the poll set so that it never holds a descriptor about to be closed.
  wake_->Notify();
}

void DisconnectWatcher::Run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> tickets;
  for (;;) {
    fds.clear();
    tickets.clear();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      for (const auto& [ticket, entry] : entries_) {
        fds.push_back(pollfd{entry.fd, entry.events, 0});
        tickets.push_back(ticket);
      }
    }
    fds.push_back(pollfd{wake_->read_fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      // EINTR, or a transient ENOMEM: try again shortly rather than spin.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds.back().revents != 0) wake_->Drain();
    for (size_t i = 0; i < tickets.size(); ++i) {
      if (fds[i].revents != 0) Inspect(tickets[i], fds[i].fd, fds[i].revents);
    }
  }
}

void DisconnectWatcher::Inspect(uint64_t ticket, int fd, short revents) {
  bool gone = (revents & (POLLHUP | POLLERR | kPeerClosed)) != 0;
  bool data_waiting = false;
  if (!gone && (revents & POLLNVAL) == 0 && (revents & POLLIN) != 0) {
    // Readable while the handler runs: either the end of the stream or bytes
    // of a next request. Peeking tells them apart without consuming anything.
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) {
      gone = true;
    } else if (n > 0) {
      data_waiting = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      gone = true;  // reset by the peer
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(ticket);
  if (it == entries_.end() || it->second.fd != fd) return;  // unwatched meanwhile
  if (gone) {
    it->second.ctx.Cancel();
    entries_.erase(it);
  } else if ((revents & POLLNVAL) != 0) {
    entries_.erase(it);
  } else if (data_waiting) {
    // Pending bytes keep the socket readable; only a close report can still
    // be watched without spinning.
    if (kPeerClosed != 0) {
      it->second.events = kPeerClosed;
    } else {
      entries_.erase(it);
    }
  }
}

}  // namespace corvane::server
