/*
 * ParallelFor must call its function exactly once for each index in [0, count), whatever the
 * thread count. This includes an empty range, a single item and zero threads, and per-index atomic
 * counters catch both skipped and repeated indices.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace corvane {
namespace {

TEST(ParallelForTest, CallsEveryIndexExactlyOnce) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 4}, {7, 1}, {7, 0}, {1000, 2}, {1000, 8}}) {
    std::vector<std::atomic<int>> calls(c.count);
    ParallelFor(c.count, c.threads, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << c.count << " on " << c.threads;
    }
  }
}

}  // namespace
}  // namespace corvane
