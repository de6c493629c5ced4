#ifndef CORVANE_AGENT_PROVIDER_ENDPOINTS_H_
#define CORVANE_AGENT_PROVIDER_ENDPOINTS_H_

#include <memory>
#include <string>

#include "net/client.h"
#include "net/retry.h"

namespace corvane::agent {

inline constexpr const char* kDefaultOpenAIBaseURL = "https://api.openai.com/v1";
inline constexpr const char* kDefaultAnthropicBaseURL = "https://api.anthropic.com";
inline constexpr const char* kDefaultGeminiBaseURL = "https://generativelanguage.googleapis.com";
inline constexpr const char* kDefaultOllamaBaseURL = "http://127.0.0.1:11434";

// Where the language-model providers are reached; each can be pointed at
// another server (a proxy, a compatible service, a local fake in tests).
// No trailing slash; the interface paths are appended:
//   OpenAI    /chat/completions, /responses, /audio/transcriptions
//   Anthropic /v1/messages
//   Gemini    /v1beta/models/<model>:<action>
//   Ollama    /api/chat
struct ProviderEndpoints {
  std::string openai_base_url = kDefaultOpenAIBaseURL;
  std::string anthropic_base_url = kDefaultAnthropicBaseURL;
  std::string gemini_base_url = kDefaultGeminiBaseURL;
  std::string ollama_base_url = kDefaultOllamaBaseURL;  // always with a scheme
  // How a call that met a busy or unreachable service is tried again; tests
  // give it a sleeper that does not wait.
  net::RetryPolicy retry;
  // Connections a call leaves open for the next one, whichever provider;
  // copies of these endpoints share them.
  std::shared_ptr<net::KeptConnections> connections = net::NewKeptConnections();
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PROVIDER_ENDPOINTS_H_
