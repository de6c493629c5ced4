#include "agent/interceptor.h"

#include <string>

#include "core/strings.h"

namespace corvane::agent {

Status CheckToolCall(std::string_view command) {
  // The tokens are ASCII, so ASCII lowering finds every spelling of them.
  static constexpr std::string_view kForbidden[] = {"python", "python3", "pip", "pip3", ".py"};
  const std::string lowered = ToLowerASCII(command);
  for (std::string_view token : kForbidden) {
    if (lowered.find(token) == std::string::npos) continue;
    std::string message =
        "[PRE-EXECUTION HALT]: Tool call blocked by System Architect rules! Command contains '";
    message += token;
    message +=
        "'. Python/Pip usage is strictly forbidden. All tools must be executed via compiled "
        "binaries of the system or standard shell utilities.";
    return Error(std::move(message));
  }
  return OkStatus();
}

}  // namespace corvane::agent
