#ifndef CORVANE_SERVER_MESSAGE_ASSEMBLY_H_
#define CORVANE_SERVER_MESSAGE_ASSEMBLY_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace corvane::server {

// The message the model receives for one chat turn: the patient's own text
// first and unchanged, then internal blocks with the patient's local time,
// the protocol phase, the active provider and model, and this turn's
// application events.
std::string conversationFirstMessageForProviderAt(std::string_view patient_message,
                                                  const std::vector<std::string>& background_events,
                                                  const Time& now, std::string_view provider,
                                                  std::string_view model);

// The test-phase block before 16 August 2026 in now's own zone, the
// strict-phase block from then on.
std::string_view PatientProtocolPhaseContext(const Time& now);

// "OpenAI", "Anthropic", "Google", "Ollama", or the provider as given.
std::string providerDisplayName(std::string_view provider);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_MESSAGE_ASSEMBLY_H_
