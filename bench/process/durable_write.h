#ifndef CORVANE_BENCH_PROCESS_DURABLE_WRITE_H_
#define CORVANE_BENCH_PROCESS_DURABLE_WRITE_H_

#include <chrono>
#include <string>

#include "core/result.h"

// What one durable write costs on a disk: the floor under anything that
// must reach the disk before it answers.
namespace corvane::bench {

struct SyncLatency {
  std::chrono::nanoseconds fdatasync{0};  // median, 4 KiB appended then fdatasync
  std::chrono::nanoseconds fsync{0};      // median, 4 KiB appended then fsync
};

// Appends 4 KiB and syncs, `rounds` times each way, on a scratch file in
// folder (removed afterwards).
Result<SyncLatency> MeasureSyncLatency(const std::string& folder, int rounds);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_PROCESS_DURABLE_WRITE_H_
