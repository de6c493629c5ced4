#ifndef CORVANE_PLATFORM_COMMAND_OUTPUT_H_
#define CORVANE_PLATFORM_COMMAND_OUTPUT_H_

#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace corvane::platform {

// What a finished child process left behind.
struct CommandOutput {
  // Success, or why the run failed: it could not be started ("fork/exec
  // <program>: <reason>"), exited non-zero ("exit status 3"), died of a
  // signal ("signal: killed") or was killed for the context (its error).
  Status status;
  // Standard output and standard error together, as the child wrote them
  // (at most the first MiB).
  std::string output;
};

// Runs `program` (a path, not looked up) with `args`, without a shell, with
// standard input from /dev/null. The child is killed when ctx is cancelled or
// its deadline passes.
CommandOutput RunCombinedOutput(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_COMMAND_OUTPUT_H_
