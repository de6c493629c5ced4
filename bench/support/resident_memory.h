#ifndef CORVANE_BENCH_SUPPORT_RESIDENT_MEMORY_H_
#define CORVANE_BENCH_SUPPORT_RESIDENT_MEMORY_H_

#include <cstdint>

// The process's resident memory as Linux reports it in /proc/self/status.
namespace corvane::bench {

// Current resident set (VmRSS) in KiB; -1 when unreadable.
int64_t ResidentKiB();

// Highest resident set since the last reset (VmHWM) in KiB; -1 when
// unreadable.
int64_t PeakResidentKiB();

// Starts a new peak at the current resident set; false when the kernel
// refuses (clear_refs needs Linux 4.0).
bool ResetPeakResident();

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_SUPPORT_RESIDENT_MEMORY_H_
