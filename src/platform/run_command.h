#ifndef CORVANE_PLATFORM_RUN_COMMAND_H_
#define CORVANE_PLATFORM_RUN_COMMAND_H_

#include <chrono>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace corvane::platform {

// Runs the program at `program` (a path, not looked up on PATH) with `args`
// as its arguments, without a shell, in a process group of its own, and
// waits for it to end. Its standard input, output and error are /dev/null:
// its output is not ours to show. Returns its exit status; an error when it
// could not be started or was ended by a signal.
//
// It may run for `time_limit` (zero: no limit) and while ctx is live. When
// either runs out, the whole group (the program and whatever it started) is
// killed and reaped, and the error is the bare "timed out after 60 s" (kind
// kDeadlineExceeded) or the context's error, for the caller to name.
Result<int> RunCommand(const Context& ctx, const std::string& program,
                       const std::vector<std::string>& args, std::chrono::milliseconds time_limit);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_RUN_COMMAND_H_
