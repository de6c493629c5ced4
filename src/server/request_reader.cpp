#include "server/request_reader.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <exception>
#include <limits>
#include <utility>

#include "server/beast_stream.h"
#include "server/url_path.h"

namespace corvane::server {

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

using Clock = std::chrono::steady_clock;

// What one read takes from the socket at most, beyond what is parsed.
constexpr size_t kReadAhead = 64 * 1024;

// A text body that grows with the bytes that arrive. Beast's string_body
// reserves the declared Content-Length up front, so a request that merely
// claims a large body would cost that memory.
struct ReceivedBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(http::header<IsRequest, Fields>& /*header*/, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& /*length*/, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      for (auto b : beast::buffers_range_ref(buffers)) {
        body_.append(static_cast<const char*>(b.data()), b.size());
      }
      ec = {};
      return beast::buffer_bytes(buffers);
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Beast 1.74 speaks boost::string_view.
std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

ReadOutcome Refuse(int status, std::string text) {
  ReadOutcome out;
  out.kind = ReadOutcome::Kind::kRefused;
  out.status = status;
  out.text = std::move(text);
  return out;
}

ReadOutcome BadRequest() { return Refuse(400, "400 Bad Request"); }
ReadOutcome TooLarge() { return Refuse(413, "413 Content Too Large"); }

// A failed read: a client that went away gets no answer; one that stalled or
// sent something we refuse is told why.
ReadOutcome ReadFailure(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return Refuse(408, "408 Request Timeout");
  if (ec == http::error::header_limit) return Refuse(431, "431 Request Header Fields Too Large");
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return TooLarge();
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == boost::asio::error::eof ||
      ec.category() != make_error_code(http::error::bad_target).category()) {
    return ReadOutcome{};
  }
  return BadRequest();
}

// Sends "100 Continue"; false when the client went away meanwhile.
bool InviteBody(BeastStream& stream) {
  http::response<http::empty_body> proceed(http::status::continue_, 11);
  http::response_serializer<http::empty_body> serializer(proceed);
  beast::error_code ec;
  http::write_header(stream, serializer, ec);
  return !ec;
}

ReadOutcome Read(Transport& transport, beast::flat_buffer& buffer, const RequestLimits& limits,
                 HttpRequest* out) {
  const Clock::time_point start = Clock::now();
  // Bytes wait in the buffer only while the parser cannot take them yet: a
  // header block, a chunk header or trailer still incomplete. Bounding it
  // bounds those too (Beast 1.74 sets no limit on a chunk's header line).
  buffer.max_size(limits.max_header_bytes + kReadAhead);
  BeastStream stream(transport);
  http::request_parser<ReceivedBody> parser;
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<size_t>(limits.max_header_bytes, std::numeric_limits<std::uint32_t>::max())));
  // Declared lengths are judged below, against the route's own limit. (Not
  // boost::none: Beast 1.74 takes an empty limit as one that every
  // Content-Length exceeds.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());

  transport.SetReadLimits(start + limits.header_time, limits.stall);
  beast::error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec) return ReadFailure(ec);

  const auto& head = parser.get();
  out->method = std::string(View(head.method_string()));
  out->target = std::string(View(head.target()));
  auto target = ParseRequestTarget(out->target);
  if (!target) return BadRequest();
  out->path = std::move(target->path);
  out->query = std::move(target->query);

  const uint64_t max_body = limits.max_body ? limits.max_body(out->path) : 0;
  if (parser.content_length() && *parser.content_length() > max_body) return TooLarge();
  // Chunked bodies are counted as they arrive.
  parser.body_limit(max_body);

  if (!parser.is_done()) {
    if (head.version() >= 11 && EqualsIgnoreCase(View(head[http::field::expect]), "100-continue") &&
        !InviteBody(stream)) {
      return ReadOutcome{};
    }
    transport.SetReadLimits(start + limits.request_time, limits.stall);
    http::read(stream, buffer, parser, ec);
    if (ec) return ReadFailure(ec);
  }

  http::request<ReceivedBody> message = parser.release();
  for (const auto& field : message) {
    out->headers.Add(View(field.name_string()), View(field.value()));
  }
  out->body = std::move(message.body());

  ReadOutcome got;
  got.kind = ReadOutcome::Kind::kRequest;
  got.version = message.version();
  got.keep_alive = message.keep_alive();
  got.head = message.method() == http::verb::head;
  return got;
}

}  // namespace

ReadOutcome ReadRequest(Transport& transport, beast::flat_buffer& buffer,
                        const RequestLimits& limits, HttpRequest* out) {
  try {
    return Read(transport, buffer, limits, out);
  } catch (const std::exception&) {
    // Out of memory for a body within its limit: this request only fails.
    return Refuse(503, "503 Service Unavailable");
  }
}

}  // namespace corvane::server
