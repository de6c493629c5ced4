#ifndef CORVANE_AGENT_CONVERSATION_H_
#define CORVANE_AGENT_CONVERSATION_H_

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace corvane::agent {

// The conversation is kept in Gemini's shape; the other providers translate
// it. A part holds either text or inline data.
struct InlineData {
  std::string MimeType;
  std::string Data;  // standard Base64 with padding
};

struct Part {
  std::string Text;                             // "text", omitted when empty
  std::optional<agent::InlineData> InlineData;  // "inline_data", omitted when absent

  static Part FromText(std::string text) { return Part{std::move(text), std::nullopt}; }
  static Part FromInlineData(std::string mime_type, std::string data) {
    return Part{"", agent::InlineData{std::move(mime_type), std::move(data)}};
  }

  json::OrderedJson ToJson() const;
};

struct Content {
  std::string Role;  // "user" or "model"
  std::vector<Part> Parts;

  json::OrderedJson ToJson() const;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_CONVERSATION_H_
