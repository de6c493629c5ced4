#ifndef CORVANE_SERVER_BEAST_STREAM_H_
#define CORVANE_SERVER_BEAST_STREAM_H_

#include <boost/asio/buffer.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>

#include "server/transport.h"

namespace corvane::server {

// A Transport seen as the synchronous stream Beast's read and write
// functions expect. Each call moves bytes of the first non-empty buffer only,
// which the "some" contract allows.
class BeastStream {
 public:
  explicit BeastStream(Transport& transport) : transport_(transport) {}

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, Transport::ErrorCode& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return transport_.ReadSome(static_cast<char*>(b.data()), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    Transport::ErrorCode ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, Transport::ErrorCode& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() > 0) {
        return transport_.WriteSome(static_cast<const char*>(b.data()), b.size(), ec);
      }
    }
    ec = {};
    return 0;
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    Transport::ErrorCode ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  Transport& transport_;
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_BEAST_STREAM_H_
