#ifndef CORVANE_REMOTE_SERVER_URL_H_
#define CORVANE_REMOTE_SERVER_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace corvane::remote {

// An absolute URL taken apart as far as the consultation client needs it.
struct ServerURL {
  std::string scheme;     // lower case
  std::string authority;  // [userinfo@]host[:port], as written
  std::string host;       // without port or brackets; empty when the URL has none
  std::string path;       // percent-encoded, possibly empty
};

// Parses scheme://authority/path?query#fragment, dropping query and fragment.
// nullopt when the text is not a URL: control characters, a malformed scheme,
// port or percent escape, or a character that cannot stand in a host name.
// A text without "//" parses with an empty host.
std::optional<ServerURL> ParseServerURL(std::string_view text);

}  // namespace corvane::remote

#endif  // CORVANE_REMOTE_SERVER_URL_H_
