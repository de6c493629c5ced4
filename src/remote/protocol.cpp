#include "remote/protocol.h"

#include <utility>

#include "core/base64.h"
#include "core/random.h"
#include "core/utf8.h"

namespace corvane::remote {

json::OrderedJson ContextItem::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["kind"] = Kind;
  obj["source_id"] = SourceID;
  obj["observed_at"] = ObservedAt.UTC().FormatRFC3339Nano();
  json::SetUnlessEmpty(obj, "assertion", Assertion);
  obj["content"] = Content;
  return obj;
}

json::OrderedJson Attachment::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["id"] = ID;
  obj["media_type"] = MediaType;
  obj["data"] = Base64Encode(Data);
  obj["sha256"] = SHA256;
  json::SetUnlessEmpty(obj, "duration_milliseconds", DurationMilliseconds);
  return obj;
}

json::OrderedJson ConsultationRequest::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["protocol_version"] = ProtocolVersion;
  obj["request_id"] = RequestID;
  obj["installation_id"] = InstallationID;
  // The same instant in UTC: the protocol's instants are written with "Z".
  obj["sent_at"] = SentAt.UTC().FormatRFC3339Nano();
  obj["provider"] = Provider;
  obj["model"] = Model;
  json::SetUnlessEmpty(obj, "message", Message);
  if (!Context.empty()) {
    json::OrderedJson items = json::OrderedJson::array();
    for (const ContextItem& item : Context) items.push_back(item.ToJson());
    obj["context"] = std::move(items);
  }
  if (!Attachments.empty()) {
    json::OrderedJson items = json::OrderedJson::array();
    for (const Attachment& attachment : Attachments) items.push_back(attachment.ToJson());
    obj["attachments"] = std::move(items);
  }
  return obj;
}

json::OrderedJson ResponseError::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["code"] = Code;
  obj["message"] = Message;
  obj["retryable"] = Retryable;
  return obj;
}

void ResponseError::Decode(json::ObjectReader& r) {
  r.Field("code", &Code).Field("message", &Message).Field("retryable", &Retryable);
}

json::OrderedJson ConsultationResponse::ToJson() const {
  json::OrderedJson obj = json::OrderedJson::object();
  obj["protocol_version"] = ProtocolVersion;
  obj["request_id"] = RequestID;
  obj["outcome"] = Outcome;
  json::SetUnlessEmpty(obj, "answer", Answer);
  json::SetUnlessEmpty(obj, "report_title", ReportTitle);
  json::SetUnlessEmpty(obj, "proposals", Proposals);
  json::SetUnlessEmpty(obj, "financial_notice", FinancialNotice);
  if (Error) obj["error"] = Error->ToJson();
  return obj;
}

void ConsultationResponse::Decode(json::ObjectReader& r) {
  r.Field("protocol_version", &ProtocolVersion)
      .Field("request_id", &RequestID)
      .Field("outcome", &Outcome)
      .Field("answer", &Answer)
      .Field("report_title", &ReportTitle)
      .Field("proposals", &Proposals)
      .Field("financial_notice", &FinancialNotice)
      .Object("error", &Error);
}

std::string EncodeRequest(const ConsultationRequest& request) {
  return json::Encode(request.ToJson());
}

Result<ConsultationResponse> DecodeResponse(std::string_view body) {
  // The reader keeps raw values (proposals) as the bytes of this text, so it
  // must be the very text that is parsed.
  const std::string text = IsValidUtf8(body) ? std::string(body) : ToValidUtf8(body);
  auto value = json::ParseDocument(text);
  if (!value) return value.error();
  ConsultationResponse response;
  json::ObjectReader reader(*value, json::DecodeMode::kLenient, text);
  response.Decode(reader);
  CORVANE_RETURN_IF_ERROR(reader.Finish());
  return response;
}

Result<std::string> NewRequestID() {
  auto id = NewIdentity();
  if (!id) return id.error().Wrap("generate request identity");
  return id;
}

}  // namespace corvane::remote
