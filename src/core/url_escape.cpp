/*
 * Percent-encodes URL paths and decodes them. Escape writes each byte either as it is or as % and
 * two upper-case hex digits, with Kept deciding for each mode. kSegment also escapes / ; and , so
 * that a segment cannot add path structure. kEscapedPath keeps % ! ' ( ) and * so that escapes
 * already present pass through. UnescapeURLPath checks the whole text with FirstBadEscape before
 * it decodes.
 */
#include "core/url_escape.h"

#include <cstddef>

#include "core/hex.h"

namespace corvane {

namespace {

enum class Mode { kPath, kSegment, kEscapedPath };

bool Kept(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    case '/':
    case ';':
    case ',':
      return mode != Mode::kSegment;
    case '!':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '%':
      return mode == Mode::kEscapedPath;
    default:
      return false;
  }
}

std::string Escape(std::string_view text, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (Kept(c, mode)) {
      out += ch;
    } else {
      out += '%';
      // High nibble, then low: a space (0x20) becomes "%20", and the byte 0xC3 becomes "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// The position of the first "%" that does not start two hex digits, or npos.
std::size_t FirstBadEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // A % is bad with fewer than two characters after it or a non-hex one: for "%4", i + 2 equals
    // the size.
    if (i + 2 >= text.size() || HexDigitValue(text[i + 1]) < 0 || HexDigitValue(text[i + 2]) < 0) {
      return i;
    }
    i += 2;
  }
  return std::string_view::npos;
}

}  // namespace

std::string EscapeURLPath(std::string_view path) { return Escape(path, Mode::kPath); }

std::string EscapeURLPathSegment(std::string_view segment) {
  return Escape(segment, Mode::kSegment);
}

std::string EscapeEscapedURLPath(std::string_view path) { return Escape(path, Mode::kEscapedPath); }

bool HasValidURLEscapes(std::string_view text) {
  return FirstBadEscape(text) == std::string_view::npos;
}

Result<std::string> UnescapeURLPath(std::string_view escaped) {
  if (const std::size_t bad = FirstBadEscape(escaped); bad != std::string_view::npos) {
    // substr stops at the end, so a trailing "%4" is quoted whole.
    return Error("invalid URL escape \"" + std::string(escaped.substr(bad, 3)) + "\"");
  }
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    // The check above ensures that i + 2 is in range and both digits are hex: "%2F" gives 2 * 16 +
    // 15, a slash.
    out += static_cast<char>(HexDigitValue(escaped[i + 1]) * 16 + HexDigitValue(escaped[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace corvane
