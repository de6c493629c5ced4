#include "journal/intake/openai_extractor.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "agent/provider_endpoints.h"
#include "core/json.h"
#include "core/strings.h"
#include "journal/intake/extraction_prompts.h"
#include "journal/intake/response_schemas.h"
#include "journal/intake/validate.h"
#include "journal/intake/validate_operations.h"

namespace corvane::journal::intake {
namespace {

constexpr std::chrono::seconds kExtractionTimeout{90};

// The parts of a chat-completions answer we use, read leniently.
struct ChatMessage {
  std::string Content;

  void Decode(json::ObjectReader& r) { r.Field("content", &Content); }
};

struct ChatChoice {
  ChatMessage Message;

  void Decode(json::ObjectReader& r) { r.Object("message", &Message); }
};

struct ChatError {
  std::string Message;

  void Decode(json::ObjectReader& r) { r.Field("message", &Message); }
};

struct ChatResponse {
  std::vector<ChatChoice> Choices;
  std::optional<ChatError> Failure;

  void Decode(json::ObjectReader& r) {
    r.ObjectList("choices", &Choices).Object("error", &Failure);
  }
};

// The error wording of one kind of request.
struct Wording {
  std::string_view request;          // transport failure, with its cause
  std::string_view decode_response;  // the body is not the expected JSON, with its cause
  std::string_view failed;           // bad status or an error object
  std::string_view no_choices;
};

constexpr Wording kOperationWording = {
    "journal operation extraction request",
    "decode journal operation response",
    "journal operation extraction failed",
    "journal operation extraction failed",
};

constexpr Wording kEntryWording = {
    "journal extraction request",
    "decode journal extraction response",
    "journal extraction failed",
    "journal extraction returned no choices",
};

// One structured-output request of either kind.
struct Completion {
  std::string_view system_prompt;
  std::string_view user_text;
  std::string_view schema_name;
  json::OrderedJson schema;
};

std::string modelName(const std::string& configured) {
  std::string model = TrimSpace(configured);
  return model.empty() ? std::string(kDefaultExtractionModel) : model;
}

std::string requestBody(std::string_view model, Completion completion) {
  json::OrderedJson system = json::OrderedJson::object();
  system["role"] = "system";
  system["content"] = completion.system_prompt;
  json::OrderedJson user = json::OrderedJson::object();
  user["role"] = "user";
  user["content"] = completion.user_text;

  json::OrderedJson format = json::OrderedJson::object();
  format["name"] = completion.schema_name;
  format["strict"] = true;
  format["schema"] = std::move(completion.schema);
  json::OrderedJson response_format = json::OrderedJson::object();
  response_format["type"] = "json_schema";
  response_format["json_schema"] = std::move(format);

  json::OrderedJson body = json::OrderedJson::object();
  body["model"] = model;
  body["messages"] = json::OrderedJson::array({std::move(system), std::move(user)});
  body["response_format"] = std::move(response_format);
  return json::Encode(body);
}

// Sends the request and returns the model's content, unparsed.
Result<std::string> complete(const OpenAIExtractor& extractor, const Context& ctx,
                             const std::string& key, Completion completion,
                             const Wording& wording) {
  net::Request request;
  request.method = "POST";
  request.url = extractor.Endpoint.empty()
                    ? agent::ProviderEndpoints{}.OpenAIBaseURL + "/chat/completions"
                    : extractor.Endpoint;
  request.headers = {
      {"Authorization", "Bearer " + key},
      {"Content-Type", "application/json"},
  };
  request.body = requestBody(modelName(extractor.Model), std::move(completion));

  std::optional<net::Client> own_client;
  const net::Client* client = extractor.HTTPClient.get();
  if (client == nullptr) {
    net::ClientOptions options;
    options.timeout = kExtractionTimeout;
    options.max_response_bytes = net::kMaxModelAnswerBytes;
    client = &own_client.emplace(options);
  }
  auto reply = client->Do(ctx, request);
  // A failed read (an over-long answer) is returned as it is.
  if (!reply && reply.error().Is(ErrorKind::kTooLarge)) return reply.error();
  if (!reply) return reply.error().Wrap(wording.request);

  // An HTML error page fails here, before its status is looked at.
  ChatResponse response;
  auto document = json::ParseDocument(reply->body);
  if (!document) return document.error().Wrap(wording.decode_response);
  if (auto decoded = json::DecodeValue(*document, json::DecodeMode::kLenient, &response);
      !decoded) {
    return decoded.error().Wrap(wording.decode_response);
  }
  // The provider's own error text is not passed on.
  if (reply->status < 200 || reply->status > 299 || response.Failure) {
    return Error(std::string(wording.failed));
  }
  if (response.Choices.empty()) return Error(std::string(wording.no_choices));
  return std::move(response.Choices.front().Message.Content);
}

}  // namespace

Result<OperationExtraction> OpenAIExtractor::ExtractOperations(const Context& ctx,
                                                               std::string_view rawText,
                                                               const Time& reference,
                                                               std::string_view effectiveContext) {
  const std::string key = TrimSpace(APIKey);
  if (key.empty()) return Error("OPENAI_API_KEY is not configured");
  auto schema = operationResponseSchema();
  if (!schema) return schema.error();

  const std::string prompt = operationSystemPrompt(reference);
  std::string user_text = "Effective journal candidates (may be empty):\n";
  user_text += effectiveContext;
  user_text += "\n\nPatient input:\n";
  user_text += rawText;
  auto content =
      complete(*this, ctx, key, {prompt, user_text, kOperationSchemaName, std::move(*schema)},
               kOperationWording);
  if (!content) return content.error();

  OperationExtraction extraction;
  if (auto decoded = json::DecodeStrict(*content, &extraction); !decoded) {
    return decoded.error().Wrap("decode structured journal operations");
  }
  CORVANE_RETURN_IF_ERROR(validateOperationExtraction(extraction, reference));
  return extraction;
}

Result<files::Extraction> OpenAIExtractor::Extract(const Context& ctx, std::string_view rawText) {
  const std::string key = TrimSpace(APIKey);
  if (key.empty()) return Error("OPENAI_API_KEY is not configured");
  auto schema = combinedResponseSchema();
  if (!schema) return schema.error();

  auto content = complete(*this, ctx, key,
                          {classificationPrompt(), rawText, kEntrySchemaName, std::move(*schema)},
                          kEntryWording);
  if (!content) return content.error();

  files::Extraction extraction;
  if (auto decoded = json::DecodeStrict(*content, &extraction); !decoded) {
    return decoded.error().Wrap("decode structured journal entry");
  }
  CORVANE_RETURN_IF_ERROR(ValidateExtraction(extraction));
  return extraction;
}

}  // namespace corvane::journal::intake
