#include "agent/ollama_failure.h"

#include <memory>
#include <utility>

#include "agent/provider_error.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

Error WithRemedy(const Error& failure, std::string remedy) {
  const ProviderError* known = ProviderErrorOf(failure);
  if (known == nullptr) return failure;
  ProviderError detail = *known;
  detail.remedy = std::move(remedy);
  return failure.WithDetail(std::make_shared<const ProviderError>(std::move(detail)));
}

}  // namespace

Error OllamaUnreachable(const Error& failure, std::string_view base_url) {
  const ProviderError* known = ProviderErrorOf(failure);
  if (known == nullptr || known->problem != ProviderProblem::kNetwork) return failure;
  return WithRemedy(failure, "The Ollama server at " + std::string(base_url) +
                                 " is not reachable. Start it with `ollama serve` and try again.");
}

bool OllamaModelMissing(const net::Response& reply) {
  // Ollama words it "model \"x\" not found, try pulling it first" or
  // "model 'x' not found" depending on its version.
  return reply.status == 404 &&
         ToLowerASCII(ErrorBodyMessage(reply.body)).find("not found") != std::string::npos;
}

Error OllamaStatusFailure(std::string message, const net::Response& reply, std::string_view model,
                          std::string_view base_url) {
  Error failure = HTTPFailure(std::move(message), kOllamaName, "", reply, "");
  if (!OllamaModelMissing(reply)) return failure;
  const std::string name(model);
  return WithRemedy(failure, "The model \"" + name + "\" is not pulled on the Ollama server at " +
                                 std::string(base_url) + ". Run `ollama pull " + name +
                                 "` and try again.");
}

}  // namespace corvane::agent
