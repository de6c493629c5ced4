#ifndef CORVANE_JOURNAL_INTAKE_OPENAI_EXTRACTOR_H_
#define CORVANE_JOURNAL_INTAKE_OPENAI_EXTRACTOR_H_

#include <memory>
#include <string>
#include <string_view>

#include "agent/structured_answer.h"
#include "core/context.h"
#include "core/result.h"
#include "core/time.h"
#include "journal/files/records.h"
#include "journal/intake/extractor.h"
#include "journal/intake/operations.h"
#include "net/client.h"
#include "net/retry.h"

namespace corvane::journal::intake {

inline constexpr std::string_view kDefaultExtractionModel = "gpt-5.6-luna";

struct OpenAIExtractorOptions {
  // Sent as the bearer credential. Blank: every call fails at once with
  // "OPENAI_API_KEY is not configured" (there is no environment fallback).
  std::string APIKey;
  // Blank: kDefaultExtractionModel.
  std::string Model;
  // The full chat-completions URL. Empty: the public OpenAI endpoint.
  std::string Endpoint;
  // Null: each call makes its own client with a 90-second overall time-out.
  std::shared_ptr<net::Client> HTTPClient;
  // How a 429, a 5xx or a connection without an answer is tried again,
  // within the call's time-out.
  net::RetryPolicy retry;
};

// Both extractors over the OpenAI chat-completions interface with a strict
// JSON-schema response format (agent::OpenAIStructuredAnswers). The model's
// answer is decoded strictly and checked locally before it is returned. A
// busy or unreachable service is asked again as a chat turn is. Holds no
// mutable state: calls may run on any thread at once.
class OpenAIExtractor : public Extractor, public OperationExtractor {
 public:
  explicit OpenAIExtractor(OpenAIExtractorOptions options);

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
};

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_OPENAI_EXTRACTOR_H_
