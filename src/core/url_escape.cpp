#include "core/url_escape.h"

namespace corvane {

namespace {

enum class Mode { kPath, kSegment };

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
      return mode == Mode::kPath;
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
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string EscapeURLPath(std::string_view path) { return Escape(path, Mode::kPath); }

std::string EscapeURLPathSegment(std::string_view segment) {
  return Escape(segment, Mode::kSegment);
}

}  // namespace corvane
