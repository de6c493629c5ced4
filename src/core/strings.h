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

// Lower-cases the capitals of Basic Latin, Latin-1, Latin Extended-A, Greek
// and Cyrillic (with its supplement) by their simple Unicode mapping, as Go's
// strings.ToLower does for those scripts; other characters are kept. Bytes
// that are not well-formed UTF-8 become U+FFFD, one per byte, as in Go.
std::string ToLowerUnicode(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_STRINGS_H_
