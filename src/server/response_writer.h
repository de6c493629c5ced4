#ifndef CORVANE_SERVER_RESPONSE_WRITER_H_
#define CORVANE_SERVER_RESPONSE_WRITER_H_

#include <string_view>

#include "server/http_message.h"
#include "server/transport.h"

namespace corvane::server {

// Writes `res` as the reply to a request of HTTP `version` (10 or 11): the
// framing headers are ours, any the handler set are dropped. A file body is
// read and sent in bounded pieces; `head_only` sends the headers alone, with
// the length the body would have. False when the client went away, stopped
// reading, or the file could no longer be read (the connection must close:
// the reply is incomplete).
bool WriteResponse(Transport& transport, const HttpResponse& res, unsigned version, bool keep_alive,
                   bool head_only);

// Answers a request that could not be read (400, 408, 413, 431, 503) in
// plain text and announces that the connection closes.
void WriteRefusal(Transport& transport, int status, std::string_view text);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_RESPONSE_WRITER_H_
