/*
 * Sends one chat message to a structured-answer service and turns the reply into journal records.
 * Extract and ExtractOperations follow one path: check for a key, build the system prompt and user
 * text, ask through Ask, decode the reply strictly into the record type, then validate locally
 * before returning. Ask uses the injected answers when present; otherwise it builds an OpenAI
 * structured-answers client for that call from the options and key. The operation schema is
 * encoded once at construction, while the classification schema is built on each Extract call.
 */
#include "journal/intake/openai_extractor.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "agent/openai_structured_answers.h"
#include "agent/provider_endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "journal/intake/extraction_prompts.h"
#include "journal/intake/response_schemas.h"
#include "journal/intake/validate.h"
#include "journal/intake/validate_operations.h"

namespace corvane::journal::intake {
namespace {

// Passed only to the per-call client that Ask builds; an injected answers object is not bounded by
// it.
constexpr std::chrono::seconds kExtractionTimeout{90};

// Error texts for operation requests. refused and no_answer share one message, so a bad status and
// an empty choice list read alike.
const agent::AnswerWording kOperationWording = {
    .request = "journal operation extraction request",
    .unreadable = "decode journal operation response",
    .refused = "journal operation extraction failed",
    .refused_with_status = false,
    .no_answer = "journal operation extraction failed",
};

// Entry extraction keeps a message of its own for an empty choice list.
const agent::AnswerWording kEntryWording = {
    .request = "journal extraction request",
    .unreadable = "decode journal extraction response",
    .refused = "journal extraction failed",
    .refused_with_status = false,
    .no_answer = "journal extraction returned no choices",
};

// A schema build failure is kept as the stored error, so the constructor cannot fail and
// ExtractOperations reports the failure on each call.
Result<json::RawJson> EncodedSchema(const Result<json::OrderedJson>& schema) {
  if (!schema) return schema.error();
  return json::ToRaw(*schema);
}

}  // namespace

OpenAIExtractor::OpenAIExtractor(OpenAIExtractorOptions options)
    : options_(std::move(options)), operation_schema_(EncodedSchema(operationResponseSchema())) {}

// options_ is default-constructed here. Calls do not depend on its key, because answers_ is set.
OpenAIExtractor::OpenAIExtractor(std::shared_ptr<const agent::StructuredAnswers> answers)
    : answers_(std::move(answers)), operation_schema_(EncodedSchema(operationResponseSchema())) {}

Result<std::string> OpenAIExtractor::Ask(const Context& ctx, const std::string& key,
                                         const agent::StructuredQuestion& question) const {
  // On this path the key is not used.
  if (answers_ != nullptr) return answers_->Answer(ctx, question);
  return agent::OpenAIStructuredAnswers(agent::OpenAIStructuredOptionsFor(
                                            options_, key, agent::OpenAIInterface::kChatCompletions,
                                            kExtractionTimeout, kDefaultExtractionModel))
      .Answer(ctx, question);
}

Result<OperationExtraction> OpenAIExtractor::ExtractOperations(const Context& ctx,
                                                               std::string_view raw_text,
                                                               const Time& reference,
                                                               std::string_view effectiveContext) {
  const std::string key = TrimSpace(options_.APIKey);
  // A key is needed only when no answers object was injected.
  if (key.empty() && answers_ == nullptr) return Error("OPENAI_API_KEY is not configured");
  if (!operation_schema_) return operation_schema_.error();

  const std::string prompt = operationSystemPrompt(reference);
  // Candidates and message go together as one user turn, each under its label. An empty context
  // still sends the label.
  std::string user_text = "Effective journal candidates (may be empty):\n";
  user_text += effectiveContext;
  user_text += "\n\nPatient input:\n";
  user_text += raw_text;
  auto content = Ask(ctx, key,
                     {.system_prompt = prompt,
                      .user_text = std::move(user_text),
                      .image = std::nullopt,
                      .schema_name = std::string(kOperationSchemaName),
                      .schema = *operation_schema_,
                      .wording = kOperationWording});
  if (!content) return content.error();

  OperationExtraction extraction;
  if (auto decoded = json::DecodeStrict(*content, &extraction); !decoded) {
    return decoded.error().Wrap("decode structured journal operations");
  }
  // Validation gets the same reference the prompt named, so local date checks and the model's
  // instructions agree on the day.
  CORVANE_RETURN_IF_ERROR(ValidateOperationExtraction(extraction, reference));
  return extraction;
}

Result<files::Extraction> OpenAIExtractor::Extract(const Context& ctx, std::string_view raw_text) {
  const std::string key = TrimSpace(options_.APIKey);
  if (key.empty() && answers_ == nullptr) return Error("OPENAI_API_KEY is not configured");
  // Built anew on every call, unlike operation_schema_.
  auto schema = combinedResponseSchema();
  if (!schema) return schema.error();

  auto content = Ask(ctx, key,
                     {.system_prompt = std::string(ClassificationPrompt()),
                      .user_text = std::string(raw_text),
                      .image = std::nullopt,
                      .schema_name = std::string(kEntrySchemaName),
                      .schema = json::ToRaw(*schema),
                      .wording = kEntryWording});
  if (!content) return content.error();

  files::Extraction extraction;
  if (auto decoded = json::DecodeStrict(*content, &extraction); !decoded) {
    return decoded.error().Wrap("decode structured journal entry");
  }
  // Only a decoded extraction that passes ValidateExtraction is returned; any failure returns its
  // error instead.
  CORVANE_RETURN_IF_ERROR(ValidateExtraction(extraction));
  return extraction;
}

}  // namespace corvane::journal::intake
