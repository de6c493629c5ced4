#ifndef CORVANE_AGENT_PERSONA_H_
#define CORVANE_AGENT_PERSONA_H_

#include <string_view>

namespace corvane::agent {

// The physician persona that opens every system prompt, compiled in from
// src/agent/persona.md. It ends with an empty line.
std::string_view PersonaText();

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PERSONA_H_
