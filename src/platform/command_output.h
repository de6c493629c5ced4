#ifndef CORVANE_PLATFORM_COMMAND_OUTPUT_H_
#define CORVANE_PLATFORM_COMMAND_OUTPUT_H_

#include <chrono>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace corvane::platform {

// What a finished child process left behind.
struct CommandOutput {
  // Success, or why the run failed: it could not be started ("fork/exec
  // <program>: <reason>"), exited non-zero ("exit status 3"), died of a
  // signal ("signal: killed") or was stopped for its limits (their error).
  Status status;
  // Standard output and standard error together, as the child wrote them
  // (at most the first MiB).
  std::string output;
};

// Runs `program` (a path, not looked up) with `args`, without a shell, with
// standard input from /dev/null, in a process group of its own. When ctx is
// cancelled or its deadline passes, or `time_limit` (zero: none) runs out,
// the whole group is killed and reaped; the status is then the context's
// error or "timed out after 60 s" (kind kDeadlineExceeded).
CommandOutput RunCombinedOutput(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args,
                                std::chrono::milliseconds time_limit);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_COMMAND_OUTPUT_H_
