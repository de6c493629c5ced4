#ifndef CORVANE_SERVER_RESPONSE_WRITER_H_
#define CORVANE_SERVER_RESPONSE_WRITER_H_

#include <functional>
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

// Writes the head of a reply whose body is streamed (res.stream_body), then
// runs the producer, framing each piece as an HTTP/1.1 chunk; to HTTP/1.0
// the pieces go as they are and the connection closes after them. The first
// failed write runs `client_gone` once, so the producer's own work can stop;
// later writes are refused. False when the connection must close
// afterwards: the reply is incomplete, or its end is the connection's end.
bool WriteStreamedResponse(Transport& transport, const HttpResponse& res, unsigned version,
                           bool keep_alive, bool head_only,
                           const std::function<void()>& client_gone);

// Answers a request that could not be read (400, 408, 413, 431, 503) in
// plain text and announces that the connection closes.
void WriteRefusal(Transport& transport, int status, std::string_view text);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_RESPONSE_WRITER_H_
