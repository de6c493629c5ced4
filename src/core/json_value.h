#ifndef CORVANE_CORE_JSON_VALUE_H_
#define CORVANE_CORE_JSON_VALUE_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane::json {

// Map-shaped replies: keys come out in ascending byte order.
using Json = nlohmann::json;
// Fixed records: keys come out in the order they were set (or parsed).
using OrderedJson = nlohmann::ordered_json;

// JSON text carried through unchanged: payloads that the system stores or
// forwards without interpreting them. Embedded into a document (EmbedRaw,
// Set, SetUnlessEmpty) its bytes are written as given, only compacted.
struct RawJson {
  std::string text;

  // Empty for omit-when-empty purposes: no text, or the literal null.
  bool IsEmpty() const;

  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace corvane::json

#endif  // CORVANE_CORE_JSON_VALUE_H_
