// The HTTP request reader, on bytes that arrive in pieces of every size. The
// first byte picks the piece size; the rest is what the client sends. Any
// declared length, chunking, header block or garbage must end in a request
// within its route's limit or a refusal, never in a crash or an allocation
// that follows a claimed size.
#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <string>

#include "fuzz/fuzz_input.h"
#include "server/request_reader.h"
#include "server/transport.h"

namespace corvane::fuzz {
namespace {

constexpr uint64_t kSmallBody = 64;
constexpr uint64_t kBody = 64 * 1024;

uint64_t BodyLimitOf(std::string_view path) { return path == "/small" ? kSmallBody : kBody; }

// Hands the input over `piece` bytes at a time, then reports the close.
class MemoryTransport final : public server::Transport {
 public:
  MemoryTransport(std::string_view input, size_t piece) : input_(input), piece_(piece) {}

  size_t ReadSome(char* buf, size_t size, ErrorCode& ec) override {
    if (input_.empty()) {
      ec = boost::asio::error::eof;
      return 0;
    }
    const size_t n = std::min({size, piece_, input_.size()});
    std::copy_n(input_.data(), n, buf);
    input_.remove_prefix(n);
    ec = {};
    return n;
  }
  size_t WriteSome(const char*, size_t size, ErrorCode& ec) override {
    ec = {};
    return size;
  }
  void SetReadLimits(Clock::time_point, Clock::duration) override {}

 private:
  std::string_view input_;
  const size_t piece_;
};

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  fuzz::MemoryTransport transport(fuzz::AsText(data + 1, size - 1), piece);
  server::RequestLimits limits;
  limits.max_header_bytes = 8 * 1024;
  limits.max_body = fuzz::BodyLimitOf;
  boost::beast::flat_buffer buffer;
  // Keep-alive: read requests until the input runs out or one is refused.
  for (int i = 0; i < 16; ++i) {
    server::HttpRequest request;
    server::ReadOutcome got = server::ReadRequest(transport, buffer, limits, &request);
    if (got.kind != server::ReadOutcome::Kind::kRequest) {
      fuzz::Check(got.kind == server::ReadOutcome::Kind::kGone ||
                      (got.status >= 400 && got.status <= 599 && !got.text.empty()),
                  "a refusal carries an error status and a text");
      break;
    }
    fuzz::Check(request.body.size() <= fuzz::BodyLimitOf(request.path),
                "a body never exceeds its route's limit");
    fuzz::Check(!request.method.empty() && !request.target.empty(),
                "a request has a method and a target");
  }
  return 0;
}
