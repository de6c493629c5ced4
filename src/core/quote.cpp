#include "core/quote.h"

#include "core/utf8.h"

namespace corvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Non-ASCII code points that are not printed literally: C1 controls,
// separators other than the ASCII space, format characters, private use and
// non-characters.
bool IsPrintable(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  // Ranges are inclusive, so {0x80, 0xA0} hides the C1 controls and the no-break space U+00A0;
  // only non-ASCII code points reach this table.
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},   {0x61C, 0x61C},   {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x180E, 0x180E},    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F},
      {0x3000, 0x3000},   {0xE000, 0xF8FF},    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF},
      {0xE0001, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // Any code point outside every range, assigned or not, is printed as is.
  for (const Range& range : kHidden) {
    if (r >= range.lo && r <= range.hi) return false;
  }
  return true;
}

void AppendHex(char32_t value, int digits, std::string* out) {
  // Writes exactly `digits` nibbles, most significant first and zero padded: 0x1F with 2 digits
  // gives "1f", 0xE0001 with 8 gives "000e0001".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kHex[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        default:
          break;
      }
      // Remaining C0 controls and DEL have no letter escape, so 0x1B becomes \x1b.
      if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        AppendHex(c, 2, &out);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    char32_t rune;
    const std::size_t n = DecodeUtf8(text, i, &rune);
    // A zero length is handled as an undecodable lead byte: only that byte is escaped and the scan
    // resumes at the next one, so one bad byte does not swallow what follows.
    if (n == 0) {
      out += "\\x";
      AppendHex(c, 2, &out);
      ++i;
    } else if (IsPrintable(rune)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += rune < 0x10000 ? "\\u" : "\\U";
      AppendHex(rune, rune < 0x10000 ? 4 : 8, &out);
      i += n;
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace corvane
