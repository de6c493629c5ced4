#ifndef CORVANE_AGENT_RAZORA_PROMPT_H_
#define CORVANE_AGENT_RAZORA_PROMPT_H_

#include <string>
#include <string_view>

#include "core/shared_text.h"

namespace corvane::agent {

// The complete system prompt: the physician persona, then every patient
// record and the photo-folder summary under their own headings.
std::string GetSystemPrompt(std::string_view allRecordsCombined, std::string_view imagesSummary);

// The same prompt held once for the whole process, and the patient's records
// as the part of it they are, so that neither is kept twice.
struct SharedSystemPrompt {
  SharedText prompt;
  SharedText records;
};
SharedSystemPrompt ShareSystemPrompt(std::string_view allRecordsCombined,
                                     std::string_view imagesSummary);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_RAZORA_PROMPT_H_
