#ifndef CORVANE_SERVER_SSE_H_
#define CORVANE_SERVER_SSE_H_

#include <string>
#include <string_view>

#include "core/json.h"

namespace corvane::server {

// The Content-Type of a Server-Sent Events reply.
inline constexpr std::string_view kEventStreamType = "text/event-stream; charset=utf-8";

// One Server-Sent Event: "event: <name>", one "data:" line holding the
// compact JSON (which has no line breaks), and the blank line that ends it.
std::string SseEvent(std::string_view name, const json::OrderedJson& data);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_SSE_H_
