#include "server/transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>

namespace corvane::server {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a vanished peer must not raise SIGPIPE
#else
constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif

Transport::ErrorCode SystemError(int err) {
  return Transport::ErrorCode(err, boost::system::system_category());
}

// Adds a duration to a time point without overflowing the "no limit" maximum.
Transport::Clock::time_point Later(Transport::Clock::time_point from,
                                   Transport::Clock::duration by) {
  if (by >= Transport::Clock::time_point::max() - from) {
    return Transport::Clock::time_point::max();
  }
  return from + by;
}

}  // namespace

SocketTransport::SocketTransport(int fd, Clock::duration write_stall)
    : fd_(fd), write_stall_(write_stall) {}

void SocketTransport::SetReadLimits(Clock::time_point deadline, Clock::duration stall) {
  read_deadline_ = deadline;
  read_stall_ = stall;
}

bool SocketTransport::Await(short events, Clock::time_point deadline, ErrorCode& ec) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      ec = boost::beast::error::timeout;
      return false;
    }
    // Rounded up, so a wait never ends just before its deadline.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    pollfd pfd{fd_, events, 0};
    int rc = ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(wait, 60'000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      ec = SystemError(errno);
      return false;
    }
    // Errors and hang-ups show in the read or write that follows.
    if (rc > 0) return true;
  }
}

size_t SocketTransport::ReadSome(char* buf, size_t size, ErrorCode& ec) {
  for (;;) {
    const Clock::time_point deadline = std::min(read_deadline_, Later(Clock::now(), read_stall_));
    if (!Await(POLLIN, deadline, ec)) return 0;
    ssize_t n = ::recv(fd_, buf, size, MSG_DONTWAIT);
    if (n > 0) {
      ec = {};
      return static_cast<size_t>(n);
    }
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    ec = SystemError(errno);
    return 0;
  }
}

size_t SocketTransport::WriteSome(const char* data, size_t size, ErrorCode& ec) {
  for (;;) {
    if (!Await(POLLOUT, Later(Clock::now(), write_stall_), ec)) return 0;
    ssize_t n = ::send(fd_, data, size, MSG_DONTWAIT | kSendFlags);
    if (n >= 0) {
      ec = {};
      return static_cast<size_t>(n);
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    ec = SystemError(errno);
    return 0;
  }
}

}  // namespace corvane::server
