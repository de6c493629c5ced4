#ifndef CORVANE_CORE_URL_ESCAPE_H_
#define CORVANE_CORE_URL_ESCAPE_H_

#include <string>
#include <string_view>

namespace corvane {

// Percent-escaping of URL paths (RFC 3986): letters, digits,
// "-_.~" and the reserved characters a path may carry stay as they are,
// every other byte becomes %XX (upper-case hex).

// A whole path: "/", ";" and "," are kept.
std::string EscapeURLPath(std::string_view path);

// One path segment: "/", ";", "," and "?" are escaped too.
std::string EscapeURLPathSegment(std::string_view segment);

}  // namespace corvane

#endif  // CORVANE_CORE_URL_ESCAPE_H_
