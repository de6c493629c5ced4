#ifndef CORVANE_CORE_UTF8_H_
#define CORVANE_CORE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// The replacement character U+FFFD that stands in for invalid bytes.
inline constexpr char32_t kReplacementChar = 0xFFFD;

// Length of the well-formed UTF-8 sequence starting at s[pos] (1 to 4), with
// its code point in *rune; 0 when the byte at pos does not start one
// (overlong forms, surrogates and values above U+10FFFF are ill-formed).
std::size_t DecodeUtf8(std::string_view s, std::size_t pos, char32_t* rune);

bool IsValidUtf8(std::string_view s);

// Replaces each byte that is not part of a well-formed sequence with U+FFFD,
// one replacement per byte.
std::string ToValidUtf8(std::string_view s);

void AppendUtf8(char32_t rune, std::string* out);

}  // namespace corvane

#endif  // CORVANE_CORE_UTF8_H_
