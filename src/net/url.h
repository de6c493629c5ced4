#ifndef CORVANE_NET_URL_H_
#define CORVANE_NET_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::net {

// An absolute URL as libcurl's URL API reads it. Parts are as written (not
// decoded), except that the scheme is lower-cased.
struct URLParts {
  std::string scheme;
  std::optional<std::string> user;      // absent without "@"
  std::optional<std::string> password;  // absent without ":" in the userinfo
  std::string host;                     // an IPv6 address without brackets or zone
  std::string zone_id;                  // an IPv6 zone, "eth0" in "[fe80::1%25eth0]"
  std::string port;                     // empty when none is written
  std::string path;                     // "/" at least; "." and ".." kept
  std::string fragment;
};

// Parses an absolute URL of any scheme. Blanks in the path and query are
// allowed (the caller escapes them); everything else libcurl refuses fails
// with libcurl's reason, e.g. "Port number was not a decimal number between
// 0 and 65535".
Result<URLParts> ParseURL(std::string_view text);

// Whether an absolute http or https URL names this computer: a host in
// 127.0.0.0/8, ::1 or "localhost" (which libcurl never asks DNS for).
// Anything that does not parse names no computer, so it is not.
bool IsLoopbackURL(std::string_view text);

}  // namespace corvane::net

#endif  // CORVANE_NET_URL_H_
