#ifndef CORVANE_AGENT_OPENAI_STRUCTURED_ANSWERS_H_
#define CORVANE_AGENT_OPENAI_STRUCTURED_ANSWERS_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "agent/model_client.h"
#include "agent/structured_answer.h"

namespace corvane::agent {

// Which OpenAI interface a question goes to.
enum class OpenAIInterface {
  // POST /chat/completions: a "system" and a "user" message; a schema goes
  // in response_format as a strict json_schema. The answer is the first
  // choice's message content. The body is read before its status, so an
  // error page fails as unreadable.
  kChatCompletions,
  // POST /responses: one user input of input_text and input_image (high
  // detail); a schema goes in text.format. The answer is the first
  // output text that is not blank, trimmed. The status is looked at first.
  kResponses,
};

struct OpenAIStructuredOptions {
  // base_url is the interface's full URL: callers are configured with it.
  ModelClientOptions client;
  OpenAIInterface interface = OpenAIInterface::kChatCompletions;
  std::string model;
  std::string reasoning_effort;  // kResponses: "reasoning":{"effort"}; empty: none
};

// How a component that asks OpenAI structured questions with the patient's
// key is configured (the journal extractor, the photo classifier).
struct OpenAIAnswerSettings {
  // Sent as the bearer credential, never logged or shown. Blank: the
  // component refuses every call at once.
  std::string APIKey;
  // Blank: the component's default model.
  std::string Model;
  // The interface's full URL. Empty: the public OpenAI endpoint.
  std::string Endpoint;
  // Null: each call makes its own client, bounded by the component's
  // overall time-out, retries included.
  std::shared_ptr<net::Client> HTTPClient;
  // Where a finished call leaves its connection for the next call made with
  // these settings: a chat turn's extraction then skips the connect.
  std::shared_ptr<net::KeptConnections> connections = net::NewKeptConnections();
  // How a 429, a 5xx or a connection without an answer is tried again,
  // within the call's time-out.
  net::RetryPolicy retry;
};

// The configured model trimmed, or `default_model` when that is blank.
std::string ModelOrDefault(std::string_view configured, std::string_view default_model);

// The options for one question with `settings` and the trimmed `key` to
// `interface`, within `timeout`; a blank model becomes `default_model`.
OpenAIStructuredOptions OpenAIStructuredOptionsFor(const OpenAIAnswerSettings& settings,
                                                   const std::string& key,
                                                   OpenAIInterface interface,
                                                   std::chrono::seconds timeout,
                                                   std::string_view default_model);

// StructuredAnswers by an OpenAI model in the cloud.
class OpenAIStructuredAnswers : public StructuredAnswers {
 public:
  explicit OpenAIStructuredAnswers(OpenAIStructuredOptions options);

  Result<std::string> Answer(const Context& ctx, const StructuredQuestion& question) const override;

 private:
  Result<std::string> AnswerChat(const Context& ctx, const StructuredQuestion& question) const;
  Result<std::string> AnswerResponses(const Context& ctx, const StructuredQuestion& question) const;

  OpenAIStructuredOptions options_;
  ModelClient client_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_OPENAI_STRUCTURED_ANSWERS_H_
