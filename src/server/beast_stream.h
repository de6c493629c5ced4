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
    return OnFirstNonEmpty(buffers, ec, [&](boost::asio::mutable_buffer b) {
      return transport_.ReadSome(static_cast<char*>(b.data()), b.size(), ec);
    });
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    return orThrow([&](Transport::ErrorCode& ec) { return read_some(buffers, ec); });
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, Transport::ErrorCode& ec) {
    return OnFirstNonEmpty(buffers, ec, [&](boost::asio::const_buffer b) {
      return transport_.WriteSome(static_cast<const char*>(b.data()), b.size(), ec);
    });
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    return orThrow([&](Transport::ErrorCode& ec) { return write_some(buffers, ec); });
  }

 private:
  // Moves bytes of the first non-empty buffer; none at all is a success of 0.
  template <class BufferSequence, class Move>
  static size_t OnFirstNonEmpty(const BufferSequence& buffers, Transport::ErrorCode& ec,
                                Move&& move) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const auto buffer = *it;
      if (buffer.size() > 0) return move(buffer);
    }
    ec = {};
    return 0;
  }

  // The throwing form Beast's synchronous stream concept also asks for.
  template <class Call>
  static size_t OrThrow(Call&& call) {
    Transport::ErrorCode ec;
    const size_t n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  Transport& transport_;
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_BEAST_STREAM_H_
