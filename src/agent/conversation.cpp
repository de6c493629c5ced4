#include "agent/conversation.h"

namespace corvane::agent {

json::OrderedJson Part::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  json::SetUnlessEmpty(out, "text", Text);
  if (InlineData) {
    json::OrderedJson inline_data = json::OrderedJson::object();
    inline_data["mime_type"] = InlineData->MimeType;
    inline_data["data"] = InlineData->Data;
    out["inline_data"] = std::move(inline_data);
  }
  return out;
}

json::OrderedJson Content::ToJson() const {
  json::OrderedJson out = json::OrderedJson::object();
  out["role"] = Role;
  json::OrderedJson parts = json::OrderedJson::array();
  for (const Part& part : Parts) parts.push_back(part.ToJson());
  out["parts"] = std::move(parts);
  return out;
}

}  // namespace corvane::agent
