#ifndef CORVANE_JOURNAL_INTAKE_EXTRACTION_PROMPTS_H_
#define CORVANE_JOURNAL_INTAKE_EXTRACTION_PROMPTS_H_

#include <string>
#include <string_view>

#include "core/time.h"

// The system prompts of the two extraction requests.
namespace corvane::journal::intake {

// The version of the operation contract, written into the operation prompt
// and stored with every transaction made from it.
inline constexpr std::string_view kContractVersion = "voice-journal-operations/1";

// The instructions for operation extraction, anchored at `reference` (the
// moment the message arrived): its RFC 3339 time to the second with offset,
// its zone's name ("Local" for the machine zone) and the offset alone.
std::string operationSystemPrompt(const Time& reference);

// The instructions for single-category classification; fixed text.
std::string_view ClassificationPrompt();

}  // namespace corvane::journal::intake

#endif  // CORVANE_JOURNAL_INTAKE_EXTRACTION_PROMPTS_H_
