#ifndef CORVANE_SERVER_REQUEST_READER_H_
#define CORVANE_SERVER_REQUEST_READER_H_

#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/http_message.h"
#include "server/transport.h"

namespace corvane::server {

// The largest request body a path accepts, in bytes.
using BodyLimit = std::function<uint64_t(std::string_view path)>;

// What a client may send and how long it may take. The body limit is
// checked on the headers, before any body byte is read; memory follows the
// bytes that arrive, never a declared length.
struct RequestLimits {
  size_t max_header_bytes = 64 * 1024;
  BodyLimit max_body;  // empty: no body is accepted
  // From the request's first byte to the end of its headers.
  std::chrono::steady_clock::duration header_time = std::chrono::seconds(30);
  // From the request's first byte to the end of its body.
  std::chrono::steady_clock::duration request_time = std::chrono::minutes(5);
  // The longest pause between two bytes of a request.
  std::chrono::steady_clock::duration stall = std::chrono::seconds(30);
};

// What reading one request came to.
struct ReadOutcome {
  enum class Kind {
    kRequest,  // *out holds a whole request
    kGone,     // the client closed or reset before a whole request: nothing to answer
    kRefused,  // answer `status` with `text`, then close the connection
  };
  Kind kind = Kind::kGone;
  int status = 0;
  std::string text;
  // For a request: HTTP version as 10 or 11, whether the client keeps the
  // connection, and whether only the reply's headers are to be sent.
  unsigned version = 11;
  bool keep_alive = false;
  bool head = false;
};

// Reads the next request from `transport` into *out (its ctx is left as
// is). `buffer` carries bytes already received beyond the previous request
// and keeps those beyond this one. A request that asks for "100-continue"
// is invited only once its body fits the limit. Never throws for anything a
// client sends.
ReadOutcome ReadRequest(Transport& transport, boost::beast::flat_buffer& buffer,
                        const RequestLimits& limits, HttpRequest* out);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_REQUEST_READER_H_
