#include "agent/provider_error.h"

#include <memory>
#include <utility>

#include "core/json.h"
#include "core/strings.h"

namespace corvane::agent {
namespace {

// Long enough for any real service message; an error page is not shown.
constexpr size_t kMaxMessageChars = 400;

// The message as it ends a clause: trimmed, without its final full stop.
std::string Clause(const std::string& message) {
  std::string text = TrimSpace(message);
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// At most kMaxMessageChars bytes, not cutting a UTF-8 sequence in two.
std::string Shortened(std::string text) {
  if (text.size() <= kMaxMessageChars) return text;
  size_t end = kMaxMessageChars;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

std::string WithStatus(const ProviderError& e) {
  std::string text = " (HTTP " + std::to_string(e.status) + ")";
  const std::string clause = Clause(e.Message);
  if (!clause.empty()) text += ": " + clause;
  return text;
}

}  // namespace

std::string ProviderError::Sentence() const {
  if (!remedy.empty()) return remedy;
  switch (problem) {
    case ProviderProblem::kMissingKey:
      return "Set " + setting + " to your " + Provider + " API key and start Corvane again.";
    case ProviderProblem::kKeyRefused:
      return Provider + " refused the API key" + WithStatus(*this) + ". Check " +
             (setting.empty() ? std::string("the key") : setting) + ".";
    case ProviderProblem::kRateLimited:
      return Provider + " is rate limiting requests" + WithStatus(*this) +
             ". Try again in a minute.";
    case ProviderProblem::kOverloaded:
      return Provider + " is overloaded" + WithStatus(*this) +
             ". Try again later or pick another model.";
    case ProviderProblem::kRejected:
      return Provider + " rejected the request" + WithStatus(*this) + ".";
    case ProviderProblem::kDeclined: {
      const std::string why = Clause(Message);
      if (why.empty()) return Provider + " declined to answer and gave no reason.";
      return Provider + " declined to answer: " + why + ".";
    }
    case ProviderProblem::kNetwork: {
      const std::string why = Clause(Message);
      return Provider + " could not be reached" + (why.empty() ? "" : ": " + why) +
             ". Check the connection and try again.";
    }
    case ProviderProblem::kTimedOut:
      return Provider + " did not answer in time. Try again, or pick another model.";
  }
  return Provider + " failed.";
}

std::string ProviderError::LogText() const {
  if (problem == ProviderProblem::kDeclined) return Provider + " declined to answer";
  if (problem == ProviderProblem::kMissingKey) return Provider + ": " + setting + " is not set";
  return Sentence();
}

Error ProviderFailure(std::string message, ProviderError detail, ErrorKind kind) {
  detail.Message = Shortened(std::move(detail.Message));
  return Error(std::move(message), kind)
      .WithDetail(std::make_shared<const ProviderError>(std::move(detail)));
}

std::string WithoutKey(std::string text, std::string_view key) {
  if (key.empty()) return text;
  size_t at = 0;
  while ((at = text.find(key, at)) != std::string::npos) {
    text.replace(at, key.size(), "[key]");
    at += 5;
  }
  return text;
}

std::string ErrorBodyMessage(std::string_view body) {
  auto document = json::ParseDocument(body);
  if (!document || !document->is_object()) return "";
  auto error = document->find("error");
  if (error == document->end()) return "";
  if (error->is_string()) return error->get<std::string>();
  if (error->is_object()) {
    auto message = error->find("message");
    if (message != error->end() && message->is_string()) return message->get<std::string>();
  }
  return "";
}

ProviderProblem ProblemForStatus(long status) {
  if (status == 401 || status == 403) return ProviderProblem::kKeyRefused;
  if (status == 429) return ProviderProblem::kRateLimited;
  if (status >= 500 && status <= 599) return ProviderProblem::kOverloaded;
  return ProviderProblem::kRejected;
}

Error MissingKey(std::string message, std::string_view provider, std::string_view setting) {
  ProviderError detail;
  detail.Provider = std::string(provider);
  detail.problem = ProviderProblem::kMissingKey;
  detail.setting = std::string(setting);
  return ProviderFailure(std::move(message), std::move(detail));
}

Error HTTPFailure(std::string message, std::string_view provider, std::string_view setting,
                  const net::Response& reply, std::string_view key) {
  ProviderError detail;
  detail.Provider = std::string(provider);
  detail.problem = ProblemForStatus(reply.status);
  detail.status = reply.status;
  detail.Message = WithoutKey(ErrorBodyMessage(reply.body), key);
  detail.setting = std::string(setting);
  return ProviderFailure(WithoutKey(std::move(message), key), std::move(detail));
}

Error TransportFailure(const Error& cause, std::string_view provider) {
  if (cause.Is(ErrorKind::kCanceled)) return cause;
  ProviderError detail;
  detail.Provider = std::string(provider);
  if (cause.Is(ErrorKind::kDeadlineExceeded)) {
    detail.problem = ProviderProblem::kTimedOut;
  } else {
    detail.problem = ProviderProblem::kNetwork;
    detail.Message = cause.Is(ErrorKind::kTooLarge) ? "its answer was too large" : "no answer";
  }
  return cause.WithDetail(std::make_shared<const ProviderError>(std::move(detail)));
}

Error Declined(std::string message, std::string_view provider, std::string why) {
  ProviderError detail;
  detail.Provider = std::string(provider);
  detail.problem = ProviderProblem::kDeclined;
  detail.Message = std::move(why);
  return ProviderFailure(std::move(message), std::move(detail));
}

Error IncompleteAnswer(std::string message, std::string_view provider) {
  ProviderError detail;
  detail.Provider = std::string(provider);
  detail.problem = ProviderProblem::kNetwork;
  detail.Message = "its answer broke off";
  return ProviderFailure(std::move(message), std::move(detail));
}

net::RetryPolicy ProviderRetryPolicy(const ProviderEndpoints& endpoints,
                                     std::string_view provider) {
  net::RetryPolicy policy = endpoints.retry;
  policy.service = std::string(provider);
  return policy;
}

}  // namespace corvane::agent
