#ifndef CORVANE_AGENT_RAZORA_PROMPT_H_
#define CORVANE_AGENT_RAZORA_PROMPT_H_

#include <string>
#include <string_view>

namespace corvane::agent {

// The complete system prompt: the physician persona, then every patient
// record and the photo-folder summary under their own headings.
std::string GetSystemPrompt(std::string_view allRecordsCombined, std::string_view imagesSummary);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_RAZORA_PROMPT_H_
