#ifndef CORVANE_AGENT_PROVIDERS_H_
#define CORVANE_AGENT_PROVIDERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "agent/conversation.h"
#include "agent/provider_endpoints.h"
#include "core/context.h"
#include "core/result.h"

namespace corvane::agent {

// The adapters that translate the Gemini-shaped conversation for the other
// providers, send one request and return the answer text. Stateless; each
// call makes its own HTTP client. An empty key falls back to the provider's
// environment variable. ctx cancels the exchange (the page went away).

// Anthropic messages (<AnthropicBaseURL>/v1/messages), 5,400 s time-out.
Result<std::string> CallClaude(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view system_prompt, const std::vector<Content>& history);
std::string MapClaudeModel(std::string_view input_model);

// OpenAI chat completions (<OpenAIBaseURL>/chat/completions), 90 s time-out.
Result<std::string> CallOpenAI(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view system_prompt, const std::vector<Content>& history);
std::string reasoningEffortForModel(std::string_view model);

// A local Ollama server (<OllamaBaseURL>/api/generate), no time-out.
Result<std::string> CallOllama(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view model, std::string_view prompt);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PROVIDERS_H_
