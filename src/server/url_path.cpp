#include "server/url_path.h"

#include <algorithm>

#include "core/path.h"
#include "core/url_escape.h"

namespace corvane::server {

Result<RequestTarget> ParseRequestTarget(std::string_view target) {
  std::string_view rest = target;
  // Absolute form: drop "scheme://authority" and keep what follows.
  if (size_t scheme_end = rest.find("://");
      !rest.empty() && rest.front() != '/' && scheme_end != std::string_view::npos) {
    rest.remove_prefix(scheme_end + 3);
    size_t path_start = rest.find_first_of("/?");
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  RequestTarget parsed;
  std::string_view raw_path = rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_path = rest.substr(0, q);
    parsed.query = std::string(rest.substr(q + 1));
  }
  Result<std::string> path = UnescapeURLPath(raw_path);
  if (!path) return path.error();
  parsed.path = std::move(*path);
  return parsed;
}

std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = path::Clean(rooted);
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

namespace {

Result<std::string> DecodeQueryPart(std::string_view part) {
  std::string text(part);
  std::replace(text.begin(), text.end(), '+', ' ');
  return UnescapeURLPath(text);
}

}  // namespace

Result<std::optional<std::string>> QueryParameter(std::string_view query, std::string_view name) {
  std::optional<std::string> found;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    Result<std::string> key = DecodeQueryPart(pair.substr(0, eq));
    if (!key) return key.error();
    if (*key != name) continue;
    if (found) return Error("query parameter \"" + std::string(name) + "\" is given twice");
    Result<std::string> value =
        DecodeQueryPart(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return value.error();
    found = std::move(*value);
  }
  return found;
}

}  // namespace corvane::server
