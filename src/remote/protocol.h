#ifndef CORVANE_REMOTE_PROTOCOL_H_
#define CORVANE_REMOTE_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/time.h"

// The records of the consultation protocol. Field names are the wire
// protocol's own; JSON keys are written in field order.
namespace corvane::remote {

inline constexpr char kProtocolVersion[] = "corvane-consultation/1";
// The largest content of one context item and of all of them together.
inline constexpr std::size_t kMaxContextItemBytes = 1024 * 1024;
inline constexpr std::size_t kMaxContextTotalBytes = 4 * 1024 * 1024;

// A background fact sent with the message (the patient's records).
struct ContextItem {
  std::string Kind;
  std::string SourceID;
  Time ObservedAt;  // always written; unset is the zero time
  std::string Assertion;
  std::string Content;

  json::OrderedJson ToJson() const;
};

// A file sent with the message.
struct Attachment {
  std::string ID;
  std::string MediaType;
  std::string Data;  // raw bytes; Base64 on the wire
  std::string SHA256;
  std::int64_t DurationMilliseconds = 0;  // audio only

  json::OrderedJson ToJson() const;
};

struct ConsultationRequest {
  std::string ProtocolVersion;
  std::string RequestID;
  std::string InstallationID;
  Time SentAt;
  std::string Provider;
  std::string Model;
  std::string Message;
  std::vector<ContextItem> Context;
  std::vector<Attachment> Attachments;

  // The first protocol rule the request breaks, or ok. Every request is
  // checked before anything leaves the machine.
  Status Validate() const;

  json::OrderedJson ToJson() const;
};

struct ResponseError {
  std::string Code;
  std::string Message;
  bool Retryable = false;

  json::OrderedJson ToJson() const;
  void Decode(json::ObjectReader& r);
};

struct ConsultationResponse {
  std::string ProtocolVersion;
  std::string RequestID;
  std::string Outcome;
  std::string Answer;
  std::string ReportTitle;
  json::RawJson Proposals;  // carried unparsed
  std::string FinancialNotice;
  std::optional<ResponseError> Error;

  json::OrderedJson ToJson() const;
  // Unknown keys are ignored; missing keys (and a null "error") leave the
  // fields empty.
  void Decode(json::ObjectReader& r);
};

// The request body as sent: compact JSON, HTML-safe escaping.
std::string EncodeRequest(const ConsultationRequest& request);

// Reads a whole response body (one JSON object, nothing after it).
Result<ConsultationResponse> DecodeResponse(std::string_view body);

// 32 random bytes as 64 lower-case hex digits; also the request's
// idempotency key.
Result<std::string> NewRequestID();

// Exactly 64 hex digits of either case (32 bytes).
bool ValidHexIdentity(std::string_view text);

}  // namespace corvane::remote

#endif  // CORVANE_REMOTE_PROTOCOL_H_
