#include "server/chat_records.h"

namespace corvane::server {

void ChatRequest::Decode(json::ObjectReader& r) {
  r.Field("message", &Message)
      .Field("provider", &Provider)
      .Field("model", &Model)
      .Field("images", &Images)
      .Field("audio", &Audio)
      .Field("source", &Source);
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
  json::SetUnlessEmpty(out, "journal_status", JournalStatus);
  json::SetUnlessEmpty(out, "journal_category", JournalCategory);
  if (Pending) out["journal_pending"] = Pending->ToJson();
  json::SetUnlessEmpty(out, "financial_notice", FinancialNotice);
  return out;
}

std::string publicProviderError(const Error& error) {
  return error.Is(ErrorKind::kDeadlineExceeded) ? kProviderTimeoutText : kProviderUnavailableText;
}

}  // namespace corvane::server
