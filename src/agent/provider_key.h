#ifndef CORVANE_AGENT_PROVIDER_KEY_H_
#define CORVANE_AGENT_PROVIDER_KEY_H_

#include <cstdlib>
#include <string>
#include <string_view>

namespace corvane::agent {

// The key the caller gave, or else the provider's environment variable
// (empty when neither is set). Read per call, so a key added to the
// environment later is picked up.
inline std::string KeyOrEnvironment(std::string_view apiKey, const char* variable) {
  if (!apiKey.empty()) return std::string(apiKey);
  const char* value = std::getenv(variable);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PROVIDER_KEY_H_
