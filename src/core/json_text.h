#ifndef CORVANE_CORE_JSON_TEXT_H_
#define CORVANE_CORE_JSON_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

// Byte-level walks over JSON text, shared by the encoder (raw pass-through,
// indentation) and the decoder (first value of a body, source spans). Only
// the string/non-string distinction matters here; validation is left to the
// parser.
namespace corvane::json::text {

bool IsSpace(char c);

// Index of the first non-blank byte at or after pos.
std::size_t SkipSpace(std::string_view s, std::size_t pos);

// s[pos] is an opening quote: index just past the closing quote, or s.size()
// when the string is unterminated.
std::size_t SkipString(std::string_view s, std::size_t pos);

// s[pos] starts a value: index just past it. Objects and arrays end at their
// balancing bracket (or s.size()), literals and numbers where their grammar
// ends, anything else before a blank or one of ,:]}.
std::size_t SkipValue(std::string_view s, std::size_t pos);

// Appends valid JSON text without insignificant blanks, escaping <, >, &,
// U+2028 and U+2029 inside strings; everything else is copied byte for byte.
void AppendCompact(std::string_view json, std::string* out);

// Re-indents compact JSON: each element and key on its own line, `indent`
// blanks per level, ": " after keys, empty objects and arrays kept as {} and [].
std::string Indent(std::string_view compact, int indent);

}  // namespace corvane::json::text

#endif  // CORVANE_CORE_JSON_TEXT_H_
