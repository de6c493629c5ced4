#include "server/chat_records.h"

#include "agent/provider_error.h"
#include "core/log.h"

namespace corvane::server {

void ChatRequest::Decode(json::ObjectReader& r) {
  r.Field("message", &Message)
      .Field("provider", &Provider)
      .Field("model", &Model)
      .Field("images", &Images)
      .Field("audio", &Audio)
      .Field("source", &Source)
      .Field("conversation_id", &conversation_id)
      .Field("stream", &stream);
}

json::OrderedJson JournalPending::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["token"] = Token;
  json::SetUnlessEmpty(out, "summary", Summary);
  if (!Operations.empty()) out["operations"] = Operations;
  json::SetUnlessEmpty(out, "parsed", Parsed);
  return out;
}

json::OrderedJson ChatResponse::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["response"] = Response;
  json::SetUnlessEmpty(out, "report_title", ReportTitle);
  json::SetUnlessEmpty(out, "error", Error);
  json::SetUnlessEmpty(out, "error_detail", error_detail);
  json::SetUnlessEmpty(out, "journal_status", JournalStatus);
  json::SetUnlessEmpty(out, "journal_category", JournalCategory);
  if (pending) out["journal_pending"] = pending->ToJson();
  json::SetUnlessEmpty(out, "financial_notice", FinancialNotice);
  return out;
}

json::OrderedJson JournalFieldsJson(const ChatResponse& reply) {
  json::OrderedJson out = json::OrderedJson::object();
  json::SetUnlessEmpty(out, "journal_status", reply.JournalStatus);
  json::SetUnlessEmpty(out, "journal_category", reply.JournalCategory);
  if (reply.pending) out["journal_pending"] = reply.pending->ToJson();
  return out;
}

std::string publicProviderError(const Error& error) {
  return error.Is(ErrorKind::kDeadlineExceeded) ? kProviderTimeoutText : kProviderUnavailableText;
}

std::string ProviderErrorDetail(const Error& error) {
  const agent::ProviderError* detail = agent::ProviderErrorOf(error);
  return detail != nullptr ? detail->Sentence() : std::string();
}

void LogProviderFailure(std::string_view endpoint, const Error& error) {
  const agent::ProviderError* detail = agent::ProviderErrorOf(error);
  if (detail == nullptr) {
    // Errors without a provider's detail are local ones (no engine, a photo
    // that cannot be read, a cancelled call); their kind says enough.
    LogLine("[" + std::string(endpoint) + "]: model call failed" +
            (error.Is(ErrorKind::kDeadlineExceeded) ? " (deadline exceeded)"
             : error.Is(ErrorKind::kCanceled)       ? " (canceled)"
                                                    : ""));
    return;
  }
  LogLine("[" + std::string(endpoint) + "]: model call failed: " + detail->LogText());
}

}  // namespace corvane::server
