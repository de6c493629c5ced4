#ifndef CORVANE_BENCH_PROCESS_CORVANE_LAUNCH_H_
#define CORVANE_BENCH_PROCESS_CORVANE_LAUNCH_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/result.h"

// The real corvane binary started for a benchmark and left running on its
// own, so that one command starts it (timed up to its address line) and
// another stops it. A keeper process drains its output into
// <work>/corvane.out and reaps it; <work>/corvane.pid names it meanwhile.
namespace corvane::bench {

struct Launch {
  std::string binary;        // the corvane binary
  std::string work;          // holds home/, bin/ and the keeper's files
  std::string root;          // the data root
  std::string provider_url;  // OpenAI's origin; empty: nothing answers
};

// The running line every start ends with.
inline constexpr const char* kRunningLine = "is running at: ";

// Starts the binary in the environment the end-to-end tests use ($PATH an
// empty folder, so no browser is opened) and returns its pid once it has
// printed its running line. driver is this program, run again as the keeper.
Result<pid_t> StartDetached(const std::string& driver, const Launch& launch);

// The keeper's side: starts the binary, writes its pid to notify_fd on the
// running line (closing it unwritten when the binary ends first), then
// drains its output until it ends. The exit status of the binary.
int KeepRunning(int notify_fd, const Launch& launch);

// Ends the binary named in <work>/corvane.pid through its exit endpoint and
// waits until it is gone (killed after 30 s). Nothing to stop is no error.
Status StopRunning(const std::string& work);

// The pid in <work>/corvane.pid.
Result<pid_t> RunningPid(const std::string& work);

// VmRSS of the process in KiB; -1 when unreadable.
int64_t ResidentKiBOf(pid_t pid);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_PROCESS_CORVANE_LAUNCH_H_
