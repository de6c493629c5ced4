#ifndef CORVANE_BENCH_PROCESS_INSTANT_PROVIDER_H_
#define CORVANE_BENCH_PROCESS_INSTANT_PROVIDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

struct ProviderTally {
  std::chrono::nanoseconds busy{0};
  int requests = 0;
};

class InstantProvider {
 public:
  // Listens on 127.0.0.1 at an ephemeral port and serves every connection
  // on its own thread, keep-alive included.
  static Result<std::unique_ptr<InstantProvider>> Start(InstantAnswer answer);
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
