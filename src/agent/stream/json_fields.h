#ifndef CORVANE_AGENT_STREAM_JSON_FIELDS_H_
#define CORVANE_AGENT_STREAM_JSON_FIELDS_H_

#include <string>

#include "core/json.h"

namespace corvane::agent::stream_fields {

// The member `key` of an object when it is an object; null otherwise.
inline const json::OrderedJson* ObjectAt(const json::OrderedJson& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found != value.end() && found->is_object() ? &*found : nullptr;
}

// The member `key` of an object when it is a string; empty otherwise (a
// null stop reason, a missing text).
inline std::string TextAt(const json::OrderedJson& value, const char* key) {
  if (!value.is_object()) return "";
  auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace corvane::agent::stream_fields

#endif  // CORVANE_AGENT_STREAM_JSON_FIELDS_H_
