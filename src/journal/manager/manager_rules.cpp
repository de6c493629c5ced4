// The fixed word lists that decide how a message relates to an open
// continuity or clarification, and the normalisation that lets an extraction
// be committed without asking the patient first.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "journal/ledger/target_resolution.h"
#include "journal/manager/manager.h"

namespace corvane::journal::manager {
namespace {

constexpr std::string_view kEventDateCode = "event_date";
constexpr std::string_view kEventDateQuestion =
    "Дата события не была указана однозначно; использована дата сообщения.";

std::string Normalized(std::string_view text) { return ToLowerUnicode(TrimSpace(text)); }

template <std::size_t N>
bool ContainsAny(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    if (text.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

template <std::size_t N>
bool EqualsAny(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

template <std::size_t N>
bool StartsWithAny(std::string_view text, const std::array<std::string_view, N>& prefixes) {
  for (std::string_view prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 12> kContinuationMarkers = {
    "я уже говорил", "я говорил", "в журнал",    "уточня",      "исправ", "поправ",
    "а именно",      "ровно",     "имел в виду", "имею в виду", "добавь", "запиши"};

constexpr std::array<std::string_view, 5> kDeclineMarkers = {
    "не знаю", "не помню", "не меняй", "оставь unknown", "оставь неизвестным"};
constexpr std::array<std::string_view, 2> kDeclineWords = {"нет", "no"};

constexpr std::array<std::string_view, 4> kAnswerWords = {"да", "yes", "верно", "правильно"};
constexpr std::array<std::string_view, 5> kAnswerPrefixes = {"да,", "нет,", "нет ", "уточняю",
                                                             "имею в виду"};

constexpr std::array<std::string_view, 4> kRetryMarkers = {
    "no operations", "decode structured journal operations", "payload is invalid", "payload:"};

bool HasDay(const intake::ExtractedOperation& op) {
  return op.ResolvedDate && !TrimSpace(*op.ResolvedDate).empty();
}

// The day of the entry that an earlier operation of the same message made
// and that operation `index` aims at (the latest such one), or nothing.
std::optional<std::string> DayOfEarlierTarget(const intake::OperationExtraction& extraction,
                                              std::size_t index) {
  const intake::ExtractedOperation& op = extraction.Operations[index];
  if (op.Action == intake::kOperationAdd || !op.TargetReference) return std::nullopt;
  for (std::size_t j = index; j-- > 0;) {
    const intake::ExtractedOperation& earlier = extraction.Operations[j];
    if (earlier.Action == intake::kOperationCancel || earlier.Category != op.Category ||
        !ledger::targetMatches(earlier.Payload.text, op.TargetReference)) {
      continue;
    }
    const std::optional<std::string>& day =
        earlier.Action == intake::kOperationMove ? earlier.DestinationDate : earlier.ResolvedDate;
    if (day && !TrimSpace(*day).empty()) return day;
  }
  return std::nullopt;
}

}  // namespace

bool likelyJournalContinuation(std::string_view text) {
  return ContainsAny(Normalized(text), kContinuationMarkers);
}

bool clarificationDeclined(std::string_view text) {
  const std::string t = Normalized(text);
  return EqualsAny(t, kDeclineWords) || ContainsAny(t, kDeclineMarkers);
}

bool clarificationAnswered(std::string_view text) {
  const std::string t = Normalized(text);
  if (EqualsAny(t, kAnswerWords) || StartsWithAny(t, kAnswerPrefixes)) return true;
  // A short reply that starts with a number ("2 яйца", "200 г") answers a
  // question about an amount.
  return !t.empty() && t[0] >= '0' && t[0] <= '9' && SplitFields(t).size() < 4;
}

bool ShouldRetryJournalExtraction(const std::optional<Error>& error) {
  if (!error) return false;
  return ContainsAny(ToLowerUnicode(error->message()), kRetryMarkers);
}

void NormalizeForNonBlockingCommit(intake::OperationExtraction* extraction, const Time& now) {
  if (extraction == nullptr) return;
  json::OrderedJson notes = json::OrderedJson::array();
  if (extraction->Ambiguities) {
    for (const intake::Ambiguity& a : *extraction->Ambiguities) notes.push_back(a.ToJson());
  }
  for (std::size_t i = 0; i < extraction->Operations.size(); ++i) {
    intake::ExtractedOperation& op = extraction->Operations[i];
    if (!HasDay(op)) {
      // "Soup for lunch yesterday, no wait, I did not eat it": the
      // correction's day is the day of what it corrects in this message.
      if (std::optional<std::string> day = DayOfEarlierTarget(*extraction, i)) {
        op.ResolvedDate = std::move(day);
      }
    }
    if (!HasDay(op)) {
      op.ResolvedDate = now.DayString();
      notes.push_back(
          intake::Ambiguity{std::string(kEventDateCode), std::string(kEventDateQuestion)}.ToJson());
    }
    if (notes.empty() || op.Payload.IsEmpty()) continue;
    // The notes so far travel with the payload, so the entry itself says
    // what was assumed. A payload that is not an object is left as written.
    Result<json::OrderedJson> payload = json::FromRaw(op.Payload);
    if (!payload || !payload->is_object()) continue;
    (*payload)["unknown"] = notes;
    op.Payload = json::ToRaw(*payload);
  }
}

}  // namespace corvane::journal::manager
