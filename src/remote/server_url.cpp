#include "remote/server_url.h"

#include <cstddef>

#include "core/url_escape.h"
#include "net/url.h"

namespace corvane::remote {
namespace {

// "scheme://" followed by an authority: libcurl also takes one slash or three
// ("https:/host", "https:///host"), which read as a host the text never named.
bool AuthorityFollowsScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = text.substr(colon + 1);
  return rest.starts_with("//") && !rest.starts_with("///");
}

}  // namespace

std::optional<ServerURL> ParseServerURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  if (!AuthorityFollowsScheme(text)) return std::nullopt;
  Result<net::URLParts> parts = net::ParseURL(text);
  if (!parts || parts->host.empty()) return std::nullopt;
  if (!HasValidURLEscapes(parts->path) || !HasValidURLEscapes(parts->fragment)) {
    return std::nullopt;
  }

  ServerURL url;
  url.scheme = parts->scheme;
  url.host = parts->host;
  if (parts->user) {
    url.authority = *parts->user;
    if (parts->password) url.authority += ":" + *parts->password;
    url.authority += "@";
  }
  const bool v6 = parts->host.find(':') != std::string::npos;
  if (v6) {
    url.authority += "[" + parts->host;
    if (!parts->zone_id.empty()) url.authority += "%25" + parts->zone_id;
    url.authority += "]";
  } else {
    url.authority += parts->host;
  }
  if (!parts->port.empty()) url.authority += ":" + parts->port;
  url.path = EscapeEscapedURLPath(parts->path);
  return url;
}

}  // namespace corvane::remote
