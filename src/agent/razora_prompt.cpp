#include "agent/razora_prompt.h"

#include "agent/persona.h"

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

SharedSystemPrompt ShareSystemPrompt(std::string_view allRecordsCombined,
                                     std::string_view imagesSummary) {
  SharedSystemPrompt shared;
  shared.prompt = GetSystemPrompt(allRecordsCombined, imagesSummary);
  const std::size_t records_at = PersonaText().size() + kRecordsHeading.size();
  shared.records = shared.prompt.Substr(records_at, allRecordsCombined.size());
  return shared;
}

}  // namespace corvane::agent
