#include "agent/razora_prompt.h"

#include "agent/persona.h"
#include "agent/record_index.h"
#include "core/log.h"

namespace corvane::agent {

namespace {

constexpr std::string_view kRecordsHeading = "=== ALL PATIENT MEDICAL DOCUMENTS ===\n";
constexpr std::string_view kImagesHeading = "\n\n=== PATIENT IMAGES SUMMARY ===\n";

}  // namespace

std::string GetSystemPrompt(std::string_view allRecordsCombined, std::string_view imagesSummary) {
  const std::string_view persona = PersonaText();
  std::string prompt;
  prompt.reserve(persona.size() + kRecordsHeading.size() + allRecordsCombined.size() +
                 kImagesHeading.size() + imagesSummary.size());
  prompt += persona;
  prompt += kRecordsHeading;
  prompt += allRecordsCombined;
  prompt += kImagesHeading;
  prompt += imagesSummary;
  return prompt;
}

SharedText FitRecords(const SharedText& records, const RecordIndex* index, std::string_view query,
                      std::size_t max_bytes) {
  if (records.size() <= max_bytes) return records;
  if (index != nullptr) {
    Result<std::string> chosen = index->Select(query, max_bytes);
    if (chosen) return *chosen;
    LogLine("[Records]: index search failed, sending the first records that fit: " +
            chosen.error().message());
  }
  const std::size_t last_line = records.view().substr(0, max_bytes).rfind('\n');
  return records.Substr(0, last_line == std::string_view::npos ? 0 : last_line + 1);
}

SharedText FitSystemPrompt(const SharedText& prompt, const SharedText& records,
                           std::string_view imagesSummary, const RecordIndex* index,
                           std::string_view query, std::size_t record_bytes) {
  if (records.size() <= record_bytes) return prompt;
  return GetSystemPrompt(FitRecords(records, index, query, record_bytes), imagesSummary);
}

std::string_view PatientWordsOf(std::string_view message) {
  return message.substr(0, message.find("\n\n[INTERNAL "));
}

SharedSystemPrompt ShareSystemPrompt(std::string_view allRecordsCombined,
                                     std::string_view imagesSummary) {
  SharedSystemPrompt shared;
  shared.prompt = GetSystemPrompt(allRecordsCombined, imagesSummary);
  const std::size_t records_at = PersonaText().size() + kRecordsHeading.size();
  shared.records = shared.prompt.Substr(records_at, allRecordsCombined.size());
  return shared;
}

}  // namespace corvane::agent
