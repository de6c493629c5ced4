#ifndef CORVANE_AGENT_OLLAMA_FAILURE_H_
#define CORVANE_AGENT_OLLAMA_FAILURE_H_

#include <string>
#include <string_view>

#include "core/error.h"
#include "net/response.h"

namespace corvane::agent {

inline constexpr const char* kOllamaName = "Ollama";

// A transport failure already given Ollama's detail (TransportFailure):
// when no answer came, the detail says that the server at base_url is not
// reachable and names the command that starts it. Other failures (a time-out,
// a cancelled call) are returned as they are.
Error OllamaUnreachable(const Error& failure, std::string_view base_url);

// A failing status from the Ollama server as an Error with `message` as its
// text. A 404 whose error says the model is not found means the model was
// never pulled: the detail names `ollama pull <model>`.
Error OllamaStatusFailure(std::string message, const net::Response& reply, std::string_view model,
                          std::string_view base_url);

// Whether an Ollama answer says the model is not on the server.
bool OllamaModelMissing(const net::Response& reply);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_OLLAMA_FAILURE_H_
