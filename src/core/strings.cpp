/*
 * UTF-8 helpers for trimming and splitting on white space, HTML escaping and lower-casing.
 * DecodeRune reads one sequence forward, SpaceBefore finds one backward, and both feed
 * IsSpaceRune. An invalid byte is never white space, so TrimSpace stops at it and SplitFields
 * counts it as part of a word. ToLowerUnicode decodes with DecodeUtf8 and maps each rune through
 * LowerRune, a set of ranges rather than a full Unicode table.
 */
#include "core/strings.h"

#include <cstdint>

#include "core/utf8.h"

namespace corvane {

namespace {

bool IsSpaceRune(uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes are not a valid sequence.
size_t DecodeRune(std::string_view text, size_t i, uint32_t* rune) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    *rune = b0;
    return 1;
  }
  // Length comes from the lead byte's high bits. A byte from 0x80 to 0xBF cannot start a sequence,
  // so it gives 0, as does a sequence running past the end.
  size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  // 0x7F >> len keeps the lead byte's payload bits (0x1F for two bytes): for C3 A9 this gives
  // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  uint32_t r = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (byte(i + k) & 0x3F);
  }
  *rune = r;
  return len;
}

// Length of the white-space rune ending at text[end-1], or 0.
size_t SpaceBefore(std::string_view text, size_t end) {
  // The shortest length is tried first, and only a decode whose length reaches exactly to end
  // counts. For U+00A0 (C2 A0), len 1 finds the lone A0 invalid and len 2 decodes it.
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    uint32_t rune;
    if (DecodeRune(text, end - len, &rune) == len) return IsSpaceRune(rune) ? len : 0;
  }
  return 0;
}

// The simple lower-case mapping of rune within the scripts ToLowerUnicode
// covers; rune itself when it has none there.
char32_t LowerRune(char32_t r) {
  // Parity pairs capitals at even (or, in some runs, odd) code points with the small letter one
  // above.
  const bool even = r % 2 == 0;
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 0x20 : r;
  if (r < 0x100) return r >= 0xC0 && r <= 0xDE && r != 0xD7 ? r + 0x20 : r;
  if (r < 0x180) {                // Latin Extended-A: mostly capital/small pairs
    if (r == 0x130) return 'i';   // capital I with dot above
    if (r == 0x178) return 0xFF;  // capital Y with diaeresis
    if ((r < 0x138 && even) || (r >= 0x139 && r <= 0x148 && !even) ||
        (r >= 0x14A && r <= 0x177 && even) || (r >= 0x179 && r <= 0x17E && !even)) {
      return r + 1;
    }
    return r;
  }
  if (r >= 0x370 && r < 0x400) {  // Greek and Coptic
    if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 0x20;
    if (r >= 0x388 && r <= 0x38A) return r + 0x25;
    if (r >= 0x3FD && r <= 0x3FF) return r - 0x82;
    if ((r >= 0x3D8 && r <= 0x3EF && even) || r == 0x370 || r == 0x372 || r == 0x376 ||
        r == 0x3F7 || r == 0x3FA) {
      return r + 1;
    }
    switch (r) {
      case 0x37F:
        return 0x3F3;
      case 0x386:
        return 0x3AC;
      case 0x38C:
        return 0x3CC;
      case 0x38E:
        return 0x3CD;
      case 0x38F:
        return 0x3CE;
      case 0x3CF:
        return 0x3D7;
      case 0x3F4:
        return 0x3B8;
      case 0x3F9:
        return 0x3F2;
      default:
        return r;
    }
  }
  if (r >= 0x400 && r < 0x530) {  // Cyrillic and Cyrillic Supplement
    // 0x400 to 0x40F move up 0x50 and 0x410 to 0x42F move up 0x20. Later runs pair by parity, and
    // anything unmatched falls through to return r.
    if (r < 0x410) return r + 0x50;
    if (r < 0x430) return r + 0x20;
    if (r == 0x4C0) return 0x4CF;
    if ((r >= 0x460 && r <= 0x481 && even) || (r >= 0x48A && r <= 0x4BF && even) ||
        (r >= 0x4C1 && r <= 0x4CE && !even) || (r >= 0x4D0 && even)) {
      return r + 1;
    }
  }
  return r;
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t rune;
    size_t len = DecodeRune(text, begin, &rune);
    // An invalid byte ends the trim at the front just as a non-space does.
    if (len == 0 || !IsSpaceRune(rune)) break;
    begin += len;
  }
  size_t end = text.size();
  // Steps back one white-space rune at a time and never past begin, so all-space text gives an
  // empty string.
  while (end > begin) {
    size_t len = SpaceBefore(text, end);
    if (len == 0) break;
    end -= len;
  }
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t i = 0;
  size_t start = std::string_view::npos;
  while (i < text.size()) {
    uint32_t rune;
    size_t len = DecodeRune(text, i, &rune);
    const bool space = len != 0 && IsSpaceRune(rune);
    if (len == 0) len = 1;  // an invalid byte belongs to a word
    if (space && start != std::string_view::npos) {
      fields.emplace_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  // Closes a word that runs to the end of text; empty or all-space text gives no fields.
  if (start != std::string_view::npos) fields.emplace_back(text.substr(start));
  return fields;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte: UTF-8 lead and continuation bytes are all 0x80 or above, so multi-byte
  // characters pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToLowerUnicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t rune;
    const std::size_t len = DecodeUtf8(text, i, &rune);
    // Zero means the bytes at i are not well-formed. One replacement is written and one byte
    // skipped, so each bad byte gets its own.
    if (len == 0) {
      AppendUtf8(kReplacementChar, &out);
      ++i;
      continue;
    }
    AppendUtf8(LowerRune(rune), &out);
    i += len;
  }
  return out;
}

}  // namespace corvane
