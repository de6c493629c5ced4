#ifndef CORVANE_CORE_MIME_TYPES_H_
#define CORVANE_CORE_MIME_TYPES_H_

#include <string_view>

namespace corvane {

// The media type registered for a file extension such as ".png" (the
// common web table), matched ASCII case-insensitively; "" when there is
// none. Text types carry "; charset=utf-8".
std::string_view TypeByExtension(std::string_view extension);

}  // namespace corvane

#endif  // CORVANE_CORE_MIME_TYPES_H_
