#ifndef CORVANE_CORE_STRINGS_H_
#define CORVANE_CORE_STRINGS_H_

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Removes leading and trailing Unicode white space (ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000), leaving invalid UTF-8 bytes alone.
std::string TrimSpace(std::string_view text);

// The words of text: runs of non-white-space separated by Unicode white
// space, as TrimSpace knows it.
std::vector<std::string> SplitFields(std::string_view text);

// Escapes the five characters that are special in HTML text and attribute
// values: & < > " '.
std::string HtmlEscape(std::string_view text);

// ASCII-only lower-casing; other bytes are kept as they are.
std::string ToLowerASCII(std::string_view text);

// Lower-cases the capitals of Basic Latin, Latin-1, Latin Extended-A, Greek
// and Cyrillic (with its supplement) by their simple Unicode mapping, the
// scripts patients write in; other characters are kept. Bytes that are not
// well-formed UTF-8 become U+FFFD, one per byte, so matching never sees
// half a character.
std::string ToLowerUnicode(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_STRINGS_H_
