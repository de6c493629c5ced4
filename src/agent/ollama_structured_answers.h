#ifndef CORVANE_AGENT_OLLAMA_STRUCTURED_ANSWERS_H_
#define CORVANE_AGENT_OLLAMA_STRUCTURED_ANSWERS_H_

#include <chrono>
#include <string>

#include "agent/model_client.h"
#include "agent/provider_endpoints.h"
#include "agent/structured_answer.h"

namespace corvane::agent {

struct OllamaStructuredOptions {
  std::string base_url = kDefaultOllamaBaseURL;  // the server, no trailing slash
  std::string model;
  // A local model on a slow machine takes its time, but a server that hangs
  // must not hold the journal or the inbox for ever.
  std::chrono::milliseconds timeout = std::chrono::minutes(5);
  net::RetryPolicy retry;
};

// StructuredAnswers by a model on the local Ollama server: POST /api/chat
// with a "system" message (when there is a prompt) and one "user" message
// whose photo goes as bare Base64 in "images", "format" set to the
// question's JSON schema ("json" without one) and "stream" false. The answer
// is message.content; the caller decodes and checks it as it does a cloud
// answer. Failures read as the question's wording says; their detail names
// `ollama serve` when the server is not reachable and `ollama pull <model>`
// when the model is missing. Holds no mutable state.
class OllamaStructuredAnswers : public StructuredAnswers {
 public:
  explicit OllamaStructuredAnswers(OllamaStructuredOptions options);

  Result<std::string> Answer(const Context& ctx, const StructuredQuestion& question) const override;

  const std::string& model() const { return options_.model; }

 private:
  OllamaStructuredOptions options_;
  ModelClient client_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_OLLAMA_STRUCTURED_ANSWERS_H_
