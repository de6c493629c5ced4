#ifndef CORVANE_SERVER_TRANSPORT_H_
#define CORVANE_SERVER_TRANSPORT_H_

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>

namespace corvane::server {

// The byte stream one connection's requests are read from and its replies
// written to. The socket is one implementation; tests and the fuzzer feed
// bytes from memory.
class Transport {
 public:
  using Clock = std::chrono::steady_clock;
  using ErrorCode = boost::system::error_code;

  virtual ~Transport() = default;

  // Reads at least one byte into buf and returns how many. On failure
  // returns 0 with ec set: boost::asio::error::eof when the peer closed,
  // boost::beast::error::timeout when the read limits below ran out.
  virtual size_t ReadSome(char* buf, size_t size, ErrorCode& ec) = 0;
  // Writes at least one byte of data and returns how many; 0 with ec set on
  // failure (boost::beast::error::timeout when the peer stopped reading).
  virtual size_t WriteSome(const char* data, size_t size, ErrorCode& ec) = 0;

  // Reads fail with a time-out once `deadline` passes, or when no byte
  // arrives for `stall`.
  virtual void SetReadLimits(Clock::time_point deadline, Clock::duration stall) = 0;
};

// A connected, blocking socket. Every wait is a poll(2) bounded by the
// limits, so a client that sends slowly, stops, or stops reading our reply
// never holds its connection thread for good.
class SocketTransport final : public Transport {
 public:
  // `write_stall`: the longest a write may wait for the peer to take bytes.
  SocketTransport(int fd, Clock::duration write_stall);

  size_t ReadSome(char* buf, size_t size, ErrorCode& ec) override;
  size_t WriteSome(const char* data, size_t size, ErrorCode& ec) override;
  void SetReadLimits(Clock::time_point deadline, Clock::duration stall) override;

 private:
  // Waits for `events` on the socket until `deadline`; false on time-out
  // (ec set) or a failed poll (ec set).
  bool Await(short events, Clock::time_point deadline, ErrorCode& ec);

  const int fd_;
  const Clock::duration write_stall_;
  Clock::time_point read_deadline_ = Clock::time_point::max();
  Clock::duration read_stall_ = Clock::duration::max();
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_TRANSPORT_H_
