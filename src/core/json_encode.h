#ifndef CORVANE_CORE_JSON_ENCODE_H_
#define CORVANE_CORE_JSON_ENCODE_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"

// Writing JSON the way every Corvane reply, record and file does: compact,
// HTML-safe ("<", ">", "&", U+2028 and U+2029 escaped), other non-ASCII as
// UTF-8, invalid UTF-8 replaced by \ufffd, floats in their shortest form
// (1.5, 100, 1e+21, 1e-7). Never throws. NaN and infinities, which JSON
// cannot carry, are written as null. Binary values that are not embedded raw
// JSON are written as Base64 strings.
namespace corvane::json {

template <class J>
concept Document = std::same_as<J, Json> || std::same_as<J, OrderedJson>;

std::string Encode(const Json& value);
std::string Encode(const OrderedJson& value);

// Encode plus the line feed that ends every HTTP reply body.
std::string EncodeReply(const Json& value);
std::string EncodeReply(const OrderedJson& value);

// Each element and key on its own line, `indent` blanks per level, no
// trailing line feed (the caller adds it).
std::string EncodeIndented(const Json& value, int indent);
std::string EncodeIndented(const OrderedJson& value, int indent);

// A node that encodes as raw's text, compacted, keys and numbers exactly as
// written. Held as a binary value with a private subtype, so only this
// module's encoder understands it. Empty or invalid text embeds as null.
OrderedJson EmbedRaw(const RawJson& raw);

// The encoded text of a value, for storing it as a raw payload.
RawJson ToRaw(const Json& value);
RawJson ToRaw(const OrderedJson& value);

// obj[key] = raw, embedded unchanged (null when raw has no text).
template <Document J>
void Set(J& obj, std::string_view key, const RawJson& raw) {
  obj[std::string(key)] = J(EmbedRaw(raw));
}

// Omit-when-empty for fixed records: a key is written
// only when its value is not "", 0, false, an empty list, empty or null raw
// JSON, a null or empty JSON value, or an absent optional.
template <Document J>
void SetUnlessEmpty(J& obj, std::string_view key, std::string_view value) {
  if (!value.empty()) obj[std::string(key)] = std::string(value);
}
template <Document J>
void SetUnlessEmpty(J& obj, std::string_view key, const char* value) {
  SetUnlessEmpty(obj, key, std::string_view(value));
}
template <Document J, std::same_as<bool> B>
void SetUnlessEmpty(J& obj, std::string_view key, B value) {
  if (value) obj[std::string(key)] = true;
}
template <Document J, std::integral I>
requires(!std::same_as<I, bool>) void SetUnlessEmpty(J& obj, std::string_view key, I value) {
  if (value != 0) obj[std::string(key)] = value;
}
template <Document J, std::floating_point F>
void SetUnlessEmpty(J& obj, std::string_view key, F value) {
  if (value != 0) obj[std::string(key)] = value;
}
template <Document J>
void SetUnlessEmpty(J& obj, std::string_view key, const RawJson& raw) {
  if (!raw.IsEmpty()) Set(obj, key, raw);
}
template <Document J, std::same_as<J> V>
void SetUnlessEmpty(J& obj, std::string_view key, const V& value) {
  if (value.is_null() || ((value.is_object() || value.is_array()) && value.empty())) return;
  obj[std::string(key)] = value;
}
template <Document J, class T>
void SetUnlessEmpty(J& obj, std::string_view key, const std::vector<T>& values) {
  if (!values.empty()) obj[std::string(key)] = values;
}
// An optional is omitted only when absent; a present zero is written.
template <Document J, class T>
void SetUnlessEmpty(J& obj, std::string_view key, const std::optional<T>& value) {
  if (value) obj[std::string(key)] = *value;
}

}  // namespace corvane::json

#endif  // CORVANE_CORE_JSON_ENCODE_H_
