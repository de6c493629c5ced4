#ifndef CORVANE_AGENT_CONTEXT_BUDGET_H_
#define CORVANE_AGENT_CONTEXT_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/conversation.h"

namespace corvane::agent {

// What one request to a model may hold. Windows and limits are the
// providers' published figures; a model this table does not know gets a
// conservative default.
struct ModelLimits {
  int64_t context_tokens = 0;     // the whole window: prompt, history, answer
  int64_t answer_tokens = 0;      // kept free for the answer
  std::size_t request_bytes = 0;  // the provider's request-size limit
  int64_t tokens_per_image = 0;   // what one photo costs in the window
  // True when the provider cuts an overlong prompt itself instead of
  // refusing it (Ollama truncates to num_ctx).
  bool truncates = false;
};

enum class ModelFamily { kGemini, kClaude, kOpenAI, kOllama };

// ollamaContextTokens is the configured num_ctx; 0 means Ollama's default.
ModelLimits LimitsForModel(ModelFamily family, std::string_view model,
                           int64_t ollama_context_tokens = 0);

// Tokens are estimated, never counted: one token per 3.5 bytes of UTF-8,
// rounded up. Tokenisers give about 4 bytes of English per token and fewer
// for Cyrillic and numbers, so this errs on the large side.
int64_t EstimateTextTokens(std::size_t bytes);
// The inverse: how many bytes of text fit in a number of tokens.
std::size_t BytesForTokens(int64_t tokens);

// The cost of a piece of a request, in the window and on the wire.
struct Cost {
  int64_t tokens = 0;
  std::size_t bytes = 0;

  Cost& operator+=(const Cost& other) {
    tokens += other.tokens;
    bytes += other.bytes;
    return *this;
  }
};

Cost TextCost(std::size_t bytes);
Cost ContentCost(const Content& content, const ModelLimits& limits);

// How the room left after the fixed parts (persona, photo summary, the new
// turn, the answer's reserve) is shared between the records and the earlier
// conversation.
struct TurnBudget {
  bool fits = false;                // the fixed parts alone fit
  std::size_t record_bytes = 0;     // records may take this many bytes
  std::size_t first_kept_turn = 0;  // history entries before this are dropped
};

// history ends with the new user turn; fixed is the cost of the prompt
// without records; recordBytes the size of all records. History gets up to
// half of the room, records the rest, and each gives what it leaves unused
// to the other. Older turns are dropped in whole user-and-answer pairs so
// that what is sent still starts with a user turn.
TurnBudget PlanTurn(const ModelLimits& limits, const Cost& fixed, std::size_t record_bytes,
                    const std::vector<Content>& history);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_CONTEXT_BUDGET_H_
