#ifndef CORVANE_REMOTE_SERVER_URL_H_
#define CORVANE_REMOTE_SERVER_URL_H_

#include <optional>
#include <string>
#include <string_view>

namespace corvane::remote {

// An absolute URL taken apart as far as the consultation client needs it.
struct ServerURL {
  std::string scheme;     // lower case
  std::string authority;  // [userinfo@]host[:port]
  std::string host;       // without port or brackets, never empty
  std::string path;       // percent-encoded, "/" at least
};

// Parses scheme://authority/path?query#fragment with libcurl's URL API,
// dropping query and fragment. nullopt when the text is not such a URL:
// control characters, no "//" after the scheme, no host, a malformed scheme,
// port, host or percent escape.
std::optional<ServerURL> ParseServerURL(std::string_view text);

}  // namespace corvane::remote

#endif  // CORVANE_REMOTE_SERVER_URL_H_
