#ifndef CORVANE_BENCH_PROCESS_INSTANT_PROVIDER_H_
#define CORVANE_BENCH_PROCESS_INSTANT_PROVIDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

// A model provider on loopback that answers at once, for the whole-process
// benchmarks: it keeps account of the time it spends on each request (from
// the request's first byte to its answer's last), so that the time a turn
// spends in the provider can be taken out of the turn's latency.
namespace corvane::bench {

// The answer body for a request: its target ("/v1/chat/completions") and
// body. Runs on a connection's thread; must not block.
using InstantAnswer =
    std::function<std::string(const std::string& target, const std::string& body)>;

// An answer sent as a Server-Sent Events stream: each piece written on its
// own, `pause` apart, as a service sends tokens while it makes them.
struct StreamedReply {
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
};

// The stream for a request, or nullopt to answer it whole.
using StreamedAnswer =
    std::function<std::optional<StreamedReply>(const std::string& target, const std::string& body)>;

struct ProviderTally {
  std::chrono::nanoseconds busy{0};
  int requests = 0;
  // The newest streamed reply: when its first and last pieces went out.
  std::chrono::steady_clock::time_point first_piece_sent{};
  std::chrono::steady_clock::time_point last_piece_sent{};
};

class InstantProvider {
 public:
  // Listens on 127.0.0.1 at an ephemeral port and serves every connection
  // on its own thread, keep-alive included.
  // streamed, when given, is asked first.
  static Result<std::unique_ptr<InstantProvider>> Start(InstantAnswer answer,
                                                        StreamedAnswer streamed = nullptr);
  ~InstantProvider();
  InstantProvider(const InstantProvider&) = delete;
  InstantProvider& operator=(const InstantProvider&) = delete;

  // "http://127.0.0.1:PORT".
  std::string url() const;

  // What was spent answering since the previous call.
  ProviderTally TakeTally();

 private:
  struct Impl;
  explicit InstantProvider(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_PROCESS_INSTANT_PROVIDER_H_
