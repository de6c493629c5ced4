#ifndef CORVANE_SERVER_URL_PATH_H_
#define CORVANE_SERVER_URL_PATH_H_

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

}  // namespace corvane::server

#endif  // CORVANE_SERVER_URL_PATH_H_
