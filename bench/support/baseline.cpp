#include "support/baseline.h"

#include <map>

namespace corvane::bench {
namespace {

double SecondsPerIteration(const benchmark::State& state, Clock::time_point started) {
  const std::chrono::duration<double> elapsed = Clock::now() - started;
  return state.iterations() > 0 ? elapsed.count() / static_cast<double>(state.iterations()) : 0;
}

// A benchmark function sees nothing but its State, so the times have to
// live in the process between one benchmark and the next.
std::map<std::string, double>& BaselineTimes() {
  static std::map<std::string, double> times;
  return times;
}

}  // namespace

void RecordBaseline(const benchmark::State& state, const std::string& name,
                    Clock::time_point started) {
  if (state.error_occurred()) return;
  // The library runs a benchmark several times while it settles the
  // iteration count; the last run is the one it reports.
  BaselineTimes()[name] = SecondsPerIteration(state, started);
}

void CompareWithBaseline(benchmark::State& state, const std::string& name,
                         Clock::time_point started) {
  if (state.error_occurred()) return;
  const auto baseline = BaselineTimes().find(name);
  if (baseline == BaselineTimes().end() || baseline->second <= 0) return;
  state.counters["vs_baseline"] = SecondsPerIteration(state, started) / baseline->second;
}

}  // namespace corvane::bench
