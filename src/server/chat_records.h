#ifndef CORVANE_SERVER_CHAT_RECORDS_H_
#define CORVANE_SERVER_CHAT_RECORDS_H_

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace corvane::server {

// Body of POST /api/chat.
struct ChatRequest {
  std::string Message;
  std::string Provider;             // "openai" when empty
  std::string Model;                // "gpt-5.6-luna" when empty
  std::vector<std::string> Images;  // Base64, optionally as data URLs
  std::string Audio;                // Base64, optionally as a data URL
  std::string Source;               // "voice" for a voice turn
  // The kept conversation this turn belongs to; empty: the current one.
  std::string conversation_id;
  // Answer as Server-Sent Events while the answer is produced.
  bool stream = false;

  void Decode(json::ObjectReader& r);
};

// A journal draft that waits for the patient's confirmation.
struct JournalPending {
  std::string Token;
  std::string Summary;
  std::vector<json::OrderedJson> Operations;  // extracted operations, as their JSON records
  json::RawJson Parsed;                       // the entry's payload, embedded unchanged

  json::OrderedJson ToJson() const;
};

// Reply of POST /api/chat; keys in field order, empty ones omitted.
struct ChatResponse {
  std::string Response;  // always present
  std::string ReportTitle;
  std::string Error;
  std::string error_detail;  // what the patient can do about Error
  std::string JournalStatus;
  std::string JournalCategory;
  std::optional<JournalPending> pending;
  std::string FinancialNotice;

  json::OrderedJson ToJson() const;
};

// The journal fields of a reply alone: {"journal_status", "journal_category",
// "journal_pending"}, the empty ones left out.
json::OrderedJson JournalFieldsJson(const ChatResponse& reply);

inline constexpr const char* kDefaultChatProvider = "openai";
inline constexpr const char* kDefaultChatModel = "gpt-5.6-luna";

// Patient-facing failure texts.
inline constexpr const char* kServiceUnavailableText =
    "The Corvane service is temporarily unavailable. Please try again later.";
inline constexpr const char* kProviderTimeoutText =
    "Сервис модели не ответил вовремя. Пожалуйста, повторите попытку.";
inline constexpr const char* kProviderUnavailableText =
    "Сервис модели временно недоступен. Пожалуйста, повторите попытку.";

// The provider text the patient sees for a failed model call: the time-out
// text when the failure is, or wraps, a passed deadline.
std::string publicProviderError(const Error& error);

// The sentence that tells the patient what went wrong with a model call and
// what to do ("Set OPENAI_API_KEY ...", "OpenAI is rate limiting ..."); empty
// when the error says nothing they can act on. Never holds a key.
std::string ProviderErrorDetail(const Error& error);

// Logs a failed model call of `endpoint` with the provider's reason and
// status; never the key or the patient's words.
void LogProviderFailure(std::string_view endpoint, const Error& error);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_CHAT_RECORDS_H_
