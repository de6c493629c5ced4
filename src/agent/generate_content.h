#ifndef CORVANE_AGENT_GENERATE_CONTENT_H_
#define CORVANE_AGENT_GENERATE_CONTENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/conversation.h"
#include "core/result.h"

namespace corvane::agent {

// The body of a Gemini generateContent call. Encode leaves out parts with
// neither text nor data and turns left without parts: the service rejects
// empty content.
struct GenerateContentRequest {
  // "system_instruction": {"parts": [...]}, left out when absent.
  std::optional<std::vector<Part>> SystemInstruction;
  std::vector<Content> Contents;  // "contents"

  std::string Encode() const;
};

// The answer of a Gemini generateContent call: only what the engine reads.
struct GenerateContentResponse {
  struct Candidate {
    std::vector<std::string> part_texts;  // content.parts[].text, "" when a part has none
    std::string finish_reason;            // "STOP", "SAFETY", "RECITATION", ...
    std::string finish_message;           // why, when the service says
  };
  struct APIError {
    std::int64_t Code = 0;
    std::string Message;
  };

  std::vector<Candidate> Candidates;
  std::optional<APIError> Error;  // present when the answer carries an "error" object
  // promptFeedback: set when the prompt itself was blocked (then there are
  // no candidates).
  std::string block_reason;
  std::string block_reason_message;
};

// Reads the answer leniently (unknown keys ignored); the text must be one
// JSON value, and a value of the wrong type fails.
Result<GenerateContentResponse> DecodeGenerateContentResponse(std::string_view body);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_GENERATE_CONTENT_H_
