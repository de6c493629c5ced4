#ifndef CORVANE_AGENT_PROVIDER_ERROR_H_
#define CORVANE_AGENT_PROVIDER_ERROR_H_

#include <string>
#include <string_view>

#include "agent/provider_endpoints.h"
#include "core/error.h"
#include "net/response.h"
#include "net/retry.h"

namespace corvane::agent {

// What went wrong with a language-model service, in the terms the patient
// can act on.
enum class ProviderProblem {
  kMissingKey,   // no key configured
  kKeyRefused,   // 401 or 403
  kRateLimited,  // 429
  kOverloaded,   // 5xx, Anthropic's 529
  kRejected,     // any other failing status: the request itself was refused
  kDeclined,     // the model refused, was blocked or answered nothing
  kNetwork,      // no answer reached us
  kTimedOut,     // no answer in time
};

// The structured side of a failed provider call, carried by its Error.
// Holds no key: the provider's message has it removed.
struct ProviderError : ErrorDetail {
  std::string Provider;  // "OpenAI", "Anthropic", "Gemini", "Ollama"
  ProviderProblem problem = ProviderProblem::kNetwork;
  long status = 0;      // HTTP status; 0 when there was no answer
  std::string Message;  // the provider's own words, or the local cause
  std::string setting;  // the setting that holds the key, e.g. "OPENAI_API_KEY"
  // What the patient can do when the generic wording cannot say it (a local
  // server that is not running, a local model not pulled yet); when set, it
  // is the whole sentence.
  std::string remedy;

  // One sentence that says what happened and what to do, e.g. "OpenAI is
  // rate limiting requests (HTTP 429): slow down. Try again in a minute."
  std::string Sentence() const;

  // The reason and status for the log: the provider's message, but not a
  // declining model's words, which may quote the patient.
  std::string LogText() const;
};

// The provider detail of an error, or null.
inline const ProviderError* ProviderErrorOf(const Error& error) {
  return error.Detail<ProviderError>();
}

// `message` as an Error carrying `detail`.
Error ProviderFailure(std::string message, ProviderError detail, ErrorKind kind = ErrorKind::kNone);

// text with every occurrence of key replaced, so a service that echoes the
// key cannot carry it further.
std::string WithoutKey(std::string text, std::string_view key);

// The service's own message in a documented error body: "error.message"
// (OpenAI, Anthropic, Gemini) or a string "error" (Ollama); empty when the
// body has neither.
std::string ErrorBodyMessage(std::string_view body);

// The problem an HTTP status stands for; kRejected for other failures.
ProviderProblem ProblemForStatus(long status);

// No key configured for the provider; `setting` names where it goes.
Error MissingKey(std::string message, std::string_view provider, std::string_view setting);

// A failing HTTP answer (status outside 2xx) as an Error: `message` as its
// text, detail from the status and the body's message.
Error HTTPFailure(std::string message, std::string_view provider, std::string_view setting,
                  const net::Response& reply, std::string_view key);

// A transport error (no answer, time-out) given the provider's detail; the
// cause's kind is kept. A cancelled call gets none: nobody is waiting.
Error TransportFailure(const Error& cause, std::string_view provider);

// A model that declined, was blocked or answered nothing; `why` is its own
// text or reason code, possibly empty.
Error Declined(std::string message, std::string_view provider, std::string why);

// A streamed answer that ended before the provider's closing event: the
// connection was cut or the service stopped mid-way. Never taken as whole.
Error IncompleteAnswer(std::string message, std::string_view provider);

// The retry policy of calls to a model service: the endpoints' policy
// naming the provider in its log lines.
net::RetryPolicy ProviderRetryPolicy(const ProviderEndpoints& endpoints, std::string_view provider);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PROVIDER_ERROR_H_
