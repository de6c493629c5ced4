#ifndef CORVANE_BENCH_SUPPORT_BASELINE_H_
#define CORVANE_BENCH_SUPPORT_BASELINE_H_

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

// Every benchmark here is read against a baseline measured in the same run:
// absolute times depend on the machine, the ratio much less. A baseline
// records its wall-clock time per iteration; the benchmark it belongs to,
// registered after it, reports its own time as a multiple of it in the
// counter "vs_baseline".
namespace corvane::bench {

using Clock = std::chrono::steady_clock;

// Call after the timed loop that began at started.
void RecordBaseline(const benchmark::State& state, const std::string& name,
                    Clock::time_point started);

// Sets state.counters["vs_baseline"]; nothing when the baseline did not run
// (filtered out) or the loop did not complete.
void CompareWithBaseline(benchmark::State& state, const std::string& name,
                         Clock::time_point started);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SUPPORT_BASELINE_H_
