#ifndef CORVANE_AGENT_INTERCEPTOR_H_
#define CORVANE_AGENT_INTERCEPTOR_H_

#include <string_view>

#include "core/result.h"

namespace corvane::agent {

// Rejects a user message that mentions Python or pip in any letter case
// ("python", "python3", "pip", "pip3", ".py", tested in that order), naming
// the first token found. Runs before the message reaches any provider.
Status CheckToolCall(std::string_view command);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_INTERCEPTOR_H_
