#ifndef CORVANE_CORE_URL_ESCAPE_H_
#define CORVANE_CORE_URL_ESCAPE_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

// Percent-escaping of URL paths (RFC 3986), the one encoder every URL this
// system builds or reads goes through: letters, digits, "-_.~" and the
// reserved characters a path may carry stay as they are, every other byte
// becomes %XX (upper-case hex).

// A whole path: "/", ";" and "," are kept.
std::string EscapeURLPath(std::string_view path);

// One path segment: "/", ";", "," and "?" are escaped too.
std::string EscapeURLPathSegment(std::string_view segment);

// A path that may already hold escapes, as a configured server URL does:
// "%", "/", ":", "@" and every sub-delimiter ("!$&'()*+,;=") are kept as
// written, so escaping it again changes nothing.
std::string EscapeEscapedURLPath(std::string_view path);

// Decodes %XX escapes; "+" stays "+" (it means a blank only in queries).
// A "%" without two hex digits after it fails with `invalid URL escape "%zz"`.
Result<std::string> UnescapeURLPath(std::string_view escaped);

// True when every "%" in text starts two hex digits.
bool HasValidURLEscapes(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_URL_ESCAPE_H_
