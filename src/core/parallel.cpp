/*
 * Runs independent indexed calls on several threads that pull indices from one shared atomic
 * counter.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane {

std::size_t HardwareThreads() {
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

void ParallelFor(std::size_t count, std::size_t threads,
                 const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    // Each increment hands out a distinct index, so each i below count runs exactly once, on
    // whichever thread claims it.
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> helpers;
  // The caller's thread counts as one: threads=4, count=10 starts 3 helpers, and a zero count
  // starts none.
  const std::size_t extra = std::min(threads, count) > 0 ? std::min(threads, count) - 1 : 0;
  helpers.reserve(extra);
  for (std::size_t t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // fewer threads, the same calls
    }
  }
  // Helpers join when the jthread vector is destroyed on return.
  drain();
}

}  // namespace corvane
