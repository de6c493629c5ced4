/*
 * Scans JSON text by byte position without building a tree. SkipSpace, SkipString and SkipValue
 * each take a position and return the position just past what they skipped, or the text's size if
 * the text runs out, so callers can slice out a value's exact bytes. Judging validity is left to a
 * parser. AppendCompact drops blanks and escapes some characters inside strings; Indent lays
 * compact text out one member per line.
 */
#include "core/json_text.h"

namespace corvane::json::text {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view s, std::size_t pos) {
  while (pos < s.size() && IsSpace(s[pos])) ++pos;
  return pos;
}

// pos must be at the opening quote. A backslash skips the byte after it, so an escaped quote never
// ends the string; an unterminated string runs to the end.
std::size_t SkipString(std::string_view s, std::size_t pos) {
  for (++pos; pos < s.size(); ++pos) {
    if (s[pos] == '\\') {
      ++pos;
    } else if (s[pos] == '"') {
      return pos + 1;
    }
  }
  return s.size();
}

std::size_t SkipValue(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  const char c = s[pos];
  if (c == '"') return SkipString(s, pos);
  // Both bracket kinds count together, so "[{]}" closes at its last byte. Strings are skipped
  // whole, so their brackets never count.
  if (c == '{' || c == '[') {
    int depth = 0;
    while (pos < s.size()) {
      const char d = s[pos];
      if (d == '"') {
        pos = SkipString(s, pos);
        continue;
      }
      ++pos;
      if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return pos;
      }
    }
    return s.size();
  }
  // A literal or number ends where its grammar does, so
  // "nullx" is a value followed by junk. Anything else runs to a delimiter
  // and is left for the parser to reject.
  for (std::string_view literal : {"true", "false", "null"}) {
    if (s.substr(pos, literal.size()) == literal) return pos + literal.size();
  }
  const auto is_number_char = [](char d) {
    return (d >= '0' && d <= '9') || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E';
  };
  // "-1.5e+3]" stops before the ']', and "12,3" stops before the ','.
  if (c == '-' || (c >= '0' && c <= '9')) {
    while (pos < s.size() && is_number_char(s[pos])) ++pos;
    return pos;
  }
  while (pos < s.size() && !IsSpace(s[pos]) && s[pos] != ',' && s[pos] != ':' && s[pos] != ']' &&
         s[pos] != '}') {
    ++pos;
  }
  return pos;
}

void AppendCompact(std::string_view json, std::string* out) {
  // Only blanks outside strings are dropped. Inside strings an escape pair is copied as is, so \"
  // does not end the string.
  static constexpr char kHex[] = "0123456789abcdef";
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string) {
      if (IsSpace(c)) continue;
      if (c == '"') in_string = true;
      out->push_back(c);
      continue;
    }
    if (c == '\\') {
      out->push_back(c);
      if (i + 1 < json.size()) out->push_back(json[++i]);
    } else if (c == '"') {
      in_string = false;
      out->push_back(c);
    } else if (c == '<' || c == '>' || c == '&') {
      *out += "\\u00";
      out->push_back(kHex[(c >> 4) & 0xF]);
      out->push_back(kHex[c & 0xF]);
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      *out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Consumes the two remaining bytes of the UTF-8 form of U+2028 or U+2029, now written as its
      // escape.
      i += 2;
    } else {
      out->push_back(c);
    }
  }
}

// {"a":[]} with indent 2 gives "{", a newline, two spaces, "a": [], a newline and "}". Blanks
// already in the input are copied as they are.
std::string Indent(std::string_view compact, int indent) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool open = false;  // just after { or [: the newline waits for the first element
  const auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent), ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    // Holding back the newline after an opener keeps empty containers as {} or [].
    if (open && c != '}' && c != ']') {
      open = false;
      ++depth;
      newline();
    }
    switch (c) {
      case '"': {
        const std::size_t end = SkipString(compact, i);
        out.append(compact.substr(i, end - i));
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        open = true;
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (open) {
          open = false;
        } else {
          --depth;
          newline();
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace corvane::json::text
