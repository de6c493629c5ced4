#ifndef CORVANE_AGENT_PROVIDERS_H_
#define CORVANE_AGENT_PROVIDERS_H_

#include <string>
#include <string_view>
#include <vector>

#include "agent/conversation.h"
#include "agent/provider_endpoints.h"
#include "agent/stream/answer_sink.h"
#include "core/context.h"
#include "core/result.h"

namespace corvane::agent {

// The adapters that translate the Gemini-shaped conversation for the other
// providers, send one request and return the answer text. Stateless; each
// call makes its own HTTP client. An empty key falls back to the provider's
// environment variable. ctx cancels the exchange (the page went away).
//
// With a sink, the adapter asks for a streamed answer and passes each piece
// of text on as it arrives; it still returns the whole answer, after the
// same checks and with the same errors as without one. A stream that ends
// before the provider's closing event is an error. Pieces already passed
// on stay passed on when the call fails at the end (a refusal, an error
// mid-way): the taker must drop them then.

// Anthropic messages (<AnthropicBaseURL>/v1/messages), 5,400 s time-out.
Result<std::string> CallClaude(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view system_prompt, const std::vector<Content>& history,
                               const AnswerSink& sink = nullptr);
std::string MapClaudeModel(std::string_view input_model);

// OpenAI chat completions (<OpenAIBaseURL>/chat/completions), 90 s time-out.
Result<std::string> CallOpenAI(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view apiKey, std::string_view model,
                               std::string_view system_prompt, const std::vector<Content>& history,
                               const AnswerSink& sink = nullptr);
std::string reasoningEffortForModel(std::string_view model);

// A local Ollama server (<OllamaBaseURL>/api/chat), no time-out: the system
// prompt as a "system" message, then each turn ("model" as "assistant") with
// its texts and its photos in "images"; recordings are left out. An empty
// model is "llama3". A server that cannot be reached, or a model that was
// not pulled, gets a detail naming the command that fixes it.
Result<std::string> CallOllama(const Context& ctx, const ProviderEndpoints& endpoints,
                               std::string_view model, std::string_view system_prompt,
                               const std::vector<Content>& history,
                               const AnswerSink& sink = nullptr);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PROVIDERS_H_
