#ifndef CORVANE_SERVER_URL_PATH_H_
#define CORVANE_SERVER_URL_PATH_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::server {

// A request target split into its decoded path and its raw query.
struct RequestTarget {
  std::string path;   // percent-decoded
  std::string query;  // raw, without the "?"
};

// Splits an origin-form ("/a?b") or absolute-form ("http://h/a?b") target.
// A malformed percent escape is an error (the request is then refused).
Result<RequestTarget> ParseRequestTarget(std::string_view target);

// The canonical form of a request path: rooted, repeated "/" collapsed, "."
// and ".." resolved, and a trailing "/" kept ("/a/./b/" -> "/a/b/").
std::string CanonicalPath(std::string_view path);

// The value of the parameter `name` in a raw query ("from=a&to=b"), escapes
// decoded and "+" read as a blank, as forms send it; nothing when it is
// absent. A parameter given twice is an error (which one was meant is
// unknown), and so is a malformed escape.
Result<std::optional<std::string>> QueryParameter(std::string_view query, std::string_view name);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_URL_PATH_H_
