#ifndef CORVANE_CORE_STRINGS_H_
#define CORVANE_CORE_STRINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Removes leading and trailing Unicode white space (the set Go's
// unicode.IsSpace recognises), leaving invalid UTF-8 bytes alone.
std::string TrimSpace(std::string_view text);

// The words of text: runs of non-white-space separated by Unicode white
// space (Go's strings.Fields).
std::vector<std::string> SplitFields(std::string_view text);

// Escapes the five characters that are special in HTML text and attribute
// values: & < > " '.
std::string HtmlEscape(std::string_view text);

// ASCII-only lower-casing; other bytes are kept as they are.
std::string ToLowerASCII(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_STRINGS_H_
