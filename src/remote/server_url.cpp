#include "remote/server_url.h"

#include <cstddef>

#include "core/hex.h"
#include "core/strings.h"

namespace corvane::remote {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Every "%" starts two hex digits.
bool ValidEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size()) return false;
    if (HexDigitValue(text[i + 1]) < 0 || HexDigitValue(text[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

// The scheme's length, or 0 when the text does not start with "scheme:".
std::size_t SchemeLength(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    return c == ':' ? i : 0;
  }
  return 0;
}

bool ValidHostChar(char c) {
  // Bytes of non-ASCII (internationalised) names pass; libcurl handles them.
  return IsUnreserved(c) || IsSubDelim(c) || c == '%' || static_cast<unsigned char>(c) >= 0x80;
}

bool ValidPort(std::string_view port) {
  for (char c : port) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Fills url->host from the authority; false when the authority is malformed.
bool ParseAuthority(std::string_view authority, ServerURL* url) {
  std::string_view hostport = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      if (!IsUnreserved(c) && !IsSubDelim(c) && c != ':' && c != '%' && c != '@') return false;
    }
    hostport = authority.substr(at + 1);
  }
  std::string_view host = hostport;
  std::string_view port;
  if (hostport.starts_with('[')) {
    const std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    host = hostport.substr(1, close - 1);
    const std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    port = rest.empty() ? rest : rest.substr(1);
    for (char c : host) {
      if (HexDigitValue(c) < 0 && c != ':' && c != '.' && c != '%') return false;
    }
  } else {
    if (const std::size_t colon = hostport.rfind(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon + 1);
    }
    for (char c : host) {
      if (!ValidHostChar(c)) return false;
    }
  }
  if (!ValidPort(port) || !ValidEscapes(host)) return false;
  url->host = std::string(host);
  return true;
}

// The path with every byte that may not stand in a path percent-encoded;
// existing escapes are kept as written.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@' || c == '/' || c == '%') {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::optional<ServerURL> ParseServerURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string_view rest = text;
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!ValidEscapes(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  if (rest.starts_with(':')) return std::nullopt;  // "missing protocol scheme"

  ServerURL url;
  if (const std::size_t length = SchemeLength(rest); length > 0) {
    url.scheme = ToLowerASCII(rest.substr(0, length));
    rest.remove_prefix(length + 1);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    rest = rest.substr(0, question);
  }
  if (!url.scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    if (!ParseAuthority(authority, &url)) return std::nullopt;
    url.authority = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!ValidEscapes(rest)) return std::nullopt;
  url.path = EscapePath(rest);
  return url;
}

}  // namespace corvane::remote
