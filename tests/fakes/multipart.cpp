#include "fakes/multipart.h"

#include <strings.h>

namespace corvane::fakes {
namespace {

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of `key` among "; key=value" parameters, quoted or not.
std::optional<std::string> Parameter(std::string_view header, std::string_view key) {
  size_t pos = header.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = Trim(header.substr(pos + 1));
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    bool match = EqualsIgnoreCase(Trim(rest.substr(0, eq)), key);
    std::string value;
    size_t i = eq + 1;
    if (i < rest.size() && rest[i] == '"') {
      for (++i; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      ++i;
    } else {
      for (; i < rest.size() && rest[i] != ';'; ++i) value += rest[i];
      value = std::string(Trim(value));
    }
    if (match) return value;
    header = rest.substr(std::min(i, rest.size()));
    pos = header.find(';');
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<FakePart>> ParseMultipart(std::string_view content_type, std::string_view body) {
  std::optional<std::string> boundary = Parameter(content_type, "boundary");
  if (!boundary || boundary->empty())
    return Error("multipart: no boundary in " + std::string(content_type));
  const std::string delimiter = "--" + *boundary;

  std::vector<FakePart> parts;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return Error("multipart: no opening boundary");
  for (;;) {
    pos += delimiter.size();
    if (body.substr(pos, 2) == "--") return parts;  // closing boundary
    if (body.substr(pos, 2) != "\r\n") return Error("multipart: malformed boundary line");
    pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return Error("multipart: unterminated part headers");
    size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) return Error("multipart: unterminated part");

    FakePart part;
    std::string_view head = body.substr(pos, head_end - pos);
    while (!head.empty()) {
      size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      head = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = Trim(line.substr(0, colon));
      std::string_view value = Trim(line.substr(colon + 1));
      if (EqualsIgnoreCase(name, "Content-Disposition")) {
        part.name = Parameter(value, "name").value_or("");
        part.filename = Parameter(value, "filename");
      } else if (EqualsIgnoreCase(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    part.data = std::string(body.substr(head_end + 4, next - head_end - 4));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace corvane::fakes
