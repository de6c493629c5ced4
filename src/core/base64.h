#ifndef CORVANE_CORE_BASE64_H_
#define CORVANE_CORE_BASE64_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

// Standard alphabet (RFC 4648 section 4) with "=" padding.
std::string Base64Encode(std::string_view bytes);

// The same, appended to *out: a data URL is written behind its prefix
// without copying megabytes of photo once more.
void Base64Append(std::string_view bytes, std::string* out);

// Decodes standard Base64 (RFC 4648 alphabet), strictly: padding
// required, "\r" and "\n" skipped wherever they appear, nothing after the
// padding. A bad input fails with "illegal base64 data at input byte N", N
// counting every input byte.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_BASE64_H_
