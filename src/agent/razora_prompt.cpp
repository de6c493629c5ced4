#include "agent/razora_prompt.h"

#include "agent/persona.h"

namespace corvane::agent {

std::string GetSystemPrompt(std::string_view allRecordsCombined, std::string_view imagesSummary) {
  static constexpr std::string_view kRecordsHeading = "=== ALL PATIENT MEDICAL DOCUMENTS ===\n";
  static constexpr std::string_view kImagesHeading = "\n\n=== PATIENT IMAGES SUMMARY ===\n";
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

}  // namespace corvane::agent
