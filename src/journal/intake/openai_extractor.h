#ifndef CORVANE_JOURNAL_INTAKE_OPENAI_EXTRACTOR_H_
#define CORVANE_JOURNAL_INTAKE_OPENAI_EXTRACTOR_H_

#include <memory>
#include <string>
#include <string_view>

#include "agent/openai_structured_answers.h"
#include "agent/structured_answer.h"
#include "core/context.h"
#include "core/json.h"
#include "core/result.h"
#include "core/time.h"
#include "journal/files/records.h"
#include "journal/intake/extractor.h"
#include "journal/intake/operations.h"

namespace corvane::journal::intake {

inline constexpr std::string_view kDefaultExtractionModel = "gpt-5.6-luna";

// A blank key fails every call at once with "OPENAI_API_KEY is not
// configured" (there is no environment fallback). Endpoint is the full
// chat-completions URL. Without a client of its own, a call is bounded by
// 90 seconds.
using OpenAIExtractorOptions = agent::OpenAIAnswerSettings;

// Both extractors over the OpenAI chat-completions interface with a strict
// JSON-schema response format (agent::OpenAIStructuredAnswers). The model's
// answer is decoded strictly and checked locally before it is returned. A
// busy or unreachable service is asked again as a chat turn is. Holds no
// mutable state: calls may run on any thread at once.
class OpenAIExtractor : public Extractor, public OperationExtractor {
 public:
  explicit OpenAIExtractor(OpenAIExtractorOptions options);

  // The same extractor asking `answers` (a local model) instead of OpenAI:
  // no key is needed; answers are decoded and checked exactly as OpenAI's,
  // and failures read as below with the answers' own detail.
  explicit OpenAIExtractor(std::shared_ptr<const agent::StructuredAnswers> answers);

  // Errors: "OPENAI_API_KEY is not configured", "journal extraction
  // request: <cause>", "decode journal extraction response: <cause>",
  // "journal extraction failed" (bad status or an error object), "journal
  // extraction returned no choices", "decode structured journal entry:
  // <cause>", then ValidateExtraction's own.
  Result<files::Extraction> Extract(const Context& ctx, std::string_view raw_text) override;

  // Errors: "OPENAI_API_KEY is not configured", "journal operation
  // extraction request: <cause>", "decode journal operation response:
  // <cause>", "journal operation extraction failed" (bad status, an error
  // object or no choices), "decode structured journal operations: <cause>",
  // then validateOperationExtraction's own. The context cancels the request.
  Result<OperationExtraction> ExtractOperations(const Context& ctx, std::string_view raw_text,
                                                const Time& reference,
                                                std::string_view effectiveContext) override;

 private:
  // Asks the model and returns its content, unparsed.
  Result<std::string> Ask(const Context& ctx, const std::string& key,
                          const agent::StructuredQuestion& question) const;

  const OpenAIExtractorOptions options_;
  // Set: every question goes here and no key is asked for.
  const std::shared_ptr<const agent::StructuredAnswers> answers_;
  // Made and encoded once from the compiled-in payload schemas: parsing
  // them for every message was a large share of a chat turn's own work.
  const Result<json::RawJson> operation_schema_;
};

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_OPENAI_EXTRACTOR_H_
