#ifndef CORVANE_PLATFORM_RUN_COMMAND_H_
#define CORVANE_PLATFORM_RUN_COMMAND_H_

#include <string>
#include <vector>

#include "core/result.h"

namespace corvane::platform {

// Runs the program at `program` (a path, not looked up on PATH) with `args`
// as its arguments, without a shell, and waits for it to end. Its standard
// input, output and error are /dev/null: its output is not ours to show.
// Returns its exit status; an error when it could not be started or was
// ended by a signal.
Result<int> RunCommand(const std::string& program, const std::vector<std::string>& args);

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_RUN_COMMAND_H_
