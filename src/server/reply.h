#ifndef CORVANE_SERVER_REPLY_H_
#define CORVANE_SERVER_REPLY_H_

#include <string_view>

#include "core/json.h"
#include "server/http_message.h"

namespace corvane::server {

// A 200 JSON reply: compact, HTML-safe, one trailing line feed. Map-shaped
// replies pass a Json (sorted keys), fixed records an OrderedJson.
void WriteJSON(HttpResponse& res, const json::Json& value);
void WriteJSON(HttpResponse& res, const json::OrderedJson& value);

// A protocol-level failure as plain text: the message and a line feed,
// replacing any JSON content type already set.
void WriteHTTPError(HttpResponse& res, int status, std::string_view message);

// The same, as a whole response.
HttpResponse TextError(int status, std::string_view message);

// The texts that several endpoints share.
inline constexpr std::string_view kNotFoundText = "404 page not found";
inline constexpr std::string_view kMethodNotAllowedText = "Method not allowed";

}  // namespace corvane::server

#endif  // CORVANE_SERVER_REPLY_H_
