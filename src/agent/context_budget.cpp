#include "agent/context_budget.h"

#include <algorithm>

#include "core/strings.h"

namespace corvane::agent {

namespace {

constexpr std::size_t kMB = 1000 * 1000;

// Estimates can be wrong in both directions; a tenth of every window stays
// unplanned.
constexpr int64_t kUnplannedShare = 10;

// JSON wraps every part in a few keys, and escapes line feeds and quotes in
// text (a sixteenth more, allowed for in TextCost).
constexpr std::size_t kPartOverheadBytes = 64;

struct KnownModel {
  std::string_view prefix;  // matched against the lowered model name
  int64_t context_tokens;
  int64_t answer_tokens;
};

// Anthropic: Fable 5, Opus 5 and Sonnet 5 read 1M tokens, every other Claude
// model 200k. The answer's reserve is the max_tokens the adapter asks for.
constexpr KnownModel kClaudeModels[] = {
    {"claude-fable-5", 1'000'000, 16'384},
    {"claude-opus-5", 1'000'000, 16'384},
    {"claude-sonnet-5", 1'000'000, 16'384},
};
constexpr KnownModel kClaudeDefault = {"", 200'000, 16'384};

// OpenAI: the GPT-5 family has a 400k window of which up to 128k may be the
// answer (reasoning included); o1 200k with 100k.
constexpr KnownModel kOpenAIModels[] = {
    {"gpt-5", 400'000, 128'000},
    {"o1", 200'000, 100'000},
};
constexpr KnownModel kOpenAIDefault = {"", 128'000, 16'384};

// Gemini flash and pro read 1,048,576 input tokens; the answer has a window
// of its own, so the reserve only covers our estimate's slack.
constexpr KnownModel kGeminiModels[] = {
    {"gemini", 1'048'576, 8'192},
};
constexpr KnownModel kGeminiDefault = {"", 128'000, 8'192};

// Ollama cuts every prompt to num_ctx, 4096 tokens by default on machines
// with less than 24 GiB of video memory.
constexpr int64_t kOllamaDefaultContext = 4'096;
constexpr int64_t kOllamaAnswerTokens = 512;

template <std::size_t N>
KnownModel Find(const KnownModel (&table)[N], const KnownModel& fallback, std::string_view model) {
  const std::string lowered = ToLowerASCII(TrimSpace(model));
  for (const KnownModel& known : table) {
    if (std::string_view(lowered).starts_with(known.prefix)) return known;
  }
  return fallback;
}

}  // namespace

ModelLimits LimitsForModel(ModelFamily family, std::string_view model,
                           int64_t ollama_context_tokens) {
  ModelLimits limits;
  KnownModel known = kGeminiDefault;
  switch (family) {
    case ModelFamily::kClaude:
      known = Find(kClaudeModels, kClaudeDefault, model);
      limits.request_bytes = 32 * kMB;  // Messages API
      limits.tokens_per_image = 1'600;  // about width * height / 750, 1.15 MP at most
      break;
    case ModelFamily::kOpenAI:
      known = Find(kOpenAIModels, kOpenAIDefault, model);
      limits.request_bytes = 50 * kMB;  // image bytes per request
      limits.tokens_per_image = 2'500;  // 1,536 patches times the mini models' factor
      break;
    case ModelFamily::kGemini:
      known = Find(kGeminiModels, kGeminiDefault, model);
      limits.request_bytes = 20 * kMB;  // inline data and text together
      limits.tokens_per_image = 1'600;  // 258 per 768 px tile
      break;
    case ModelFamily::kOllama:
      known = {"", ollama_context_tokens > 0 ? ollama_context_tokens : kOllamaDefaultContext,
               kOllamaAnswerTokens};
      limits.request_bytes = 20 * kMB;  // no limit of its own; the window binds first
      limits.tokens_per_image = 1'600;
      limits.truncates = true;
      break;
  }
  limits.context_tokens = known.context_tokens;
  limits.answer_tokens = known.answer_tokens;
  return limits;
}

int64_t EstimateTextTokens(std::size_t bytes) { return static_cast<int64_t>((bytes * 2 + 6) / 7); }

std::size_t BytesForTokens(int64_t tokens) {
  if (tokens <= 0) return 0;
  return static_cast<std::size_t>(tokens) * 7 / 2;
}

Cost TextCost(std::size_t bytes) {
  return Cost{EstimateTextTokens(bytes), bytes + bytes / 16 + kPartOverheadBytes};
}

Cost ContentCost(const Content& content, const ModelLimits& limits) {
  Cost cost;
  for (const Part& part : content.Parts) {
    if (!part.Text.empty()) cost += TextCost(part.Text.size());
    if (part.InlineData) {
      cost.tokens += limits.tokens_per_image;
      cost.bytes += part.InlineData->Data.size() + kPartOverheadBytes;
    }
  }
  return cost;
}

TurnBudget PlanTurn(const ModelLimits& limits, const Cost& fixed, std::size_t record_bytes,
                    const std::vector<Content>& history) {
  TurnBudget plan;
  const int64_t window =
      (limits.context_tokens - limits.answer_tokens) * (kUnplannedShare - 1) / kUnplannedShare;
  const std::size_t wire = limits.request_bytes / kUnplannedShare * (kUnplannedShare - 1);
  const Cost last = history.empty() ? Cost{} : ContentCost(history.back(), limits);
  const int64_t room_tokens = window - fixed.tokens - last.tokens;
  const int64_t room_bytes = static_cast<int64_t>(wire) - static_cast<int64_t>(fixed.bytes) -
                             static_cast<int64_t>(last.bytes);
  plan.first_kept_turn = history.empty() ? 0 : history.size() - 1;
  if (room_tokens <= 0 || room_bytes <= 0) return plan;
  plan.fits = true;

  // The earlier conversation, newest first, in whole pairs.
  std::vector<Cost> pairs;  // pairs[i] is the i-th pair counted from the newest
  std::vector<std::size_t> pair_starts;
  Cost earlier;
  for (std::size_t end = plan.first_kept_turn; end >= 2;) {
    if (history[end - 2].Role != "user" || history[end - 1].Role != "model") break;
    Cost pair = ContentCost(history[end - 2], limits);
    pair += ContentCost(history[end - 1], limits);
    pairs.push_back(pair);
    pair_starts.push_back(end - 2);
    earlier += pair;
    end -= 2;
  }

  // History may claim up to half; records take what history leaves.
  const int64_t history_claim = std::min(earlier.tokens, room_tokens / 2);
  const int64_t record_tokens =
      std::min<int64_t>(EstimateTextTokens(record_bytes), room_tokens - history_claim);
  plan.record_bytes = std::min(record_bytes, BytesForTokens(record_tokens));
  // The request-size limit binds only when photos fill the conversation.
  const std::size_t wire_bytes = static_cast<std::size_t>(room_bytes) / 17 * 16;
  plan.record_bytes = std::min(plan.record_bytes, wire_bytes);

  const Cost records = TextCost(plan.record_bytes);
  Cost left{room_tokens - records.tokens,
            static_cast<std::size_t>(std::max<int64_t>(0, room_bytes - records.bytes))};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].tokens > left.tokens || pairs[i].bytes > left.bytes) break;
    left.tokens -= pairs[i].tokens;
    left.bytes -= pairs[i].bytes;
    plan.first_kept_turn = pair_starts[i];
  }
  return plan;
}

}  // namespace corvane::agent
