#ifndef CORVANE_CORE_PARALLEL_H_
#define CORVANE_CORE_PARALLEL_H_

#include <cstddef>
#include <functional>

namespace corvane {

// The number of threads worth running at once on this machine (at least 1).
std::size_t HardwareThreads();

// Calls work(i) once for every i in [0, count), spread over up to `threads`
// threads, the caller's among them, and returns when every call has
// returned. The calls must be independent of one another and of their order;
// work must not throw.
void ParallelFor(std::size_t count, std::size_t threads,
                 const std::function<void(std::size_t)>& work);

}  // namespace corvane

#endif  // CORVANE_CORE_PARALLEL_H_
