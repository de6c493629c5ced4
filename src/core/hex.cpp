#include "core/hex.h"

#include "core/utf8.h"

namespace corvane {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The offending byte is named as a code point, "U+0078 'x'", with the
// quoted character only when it is printable, so the message is readable.
Error InvalidByte(unsigned char c) {
  std::string text = "encoding/hex: invalid byte: U+00";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  text.push_back(kUpper[c >> 4]);
  text.push_back(kUpper[c & 0xF]);
  const bool printable = (c >= 0x20 && c < 0x7F) || (c >= 0xA1 && c != 0xAD);
  if (printable) {
    text += " '";
    AppendUtf8(c, &text);
    text += "'";
  }
  return Error(std::move(text));
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    const int hi = HexDigitValue(text[i]);
    const int lo = HexDigitValue(text[i + 1]);
    if (hi < 0) return InvalidByte(static_cast<unsigned char>(text[i]));
    if (lo < 0) return InvalidByte(static_cast<unsigned char>(text[i + 1]));
    out.push_back(static_cast<char>((hi << 4) | lo));
  }
  if (i < text.size()) {
    // A bad final digit is an earlier problem than the odd length.
    if (HexDigitValue(text[i]) < 0) return InvalidByte(static_cast<unsigned char>(text[i]));
    return Error("encoding/hex: odd length hex string");
  }
  return out;
}

}  // namespace corvane
