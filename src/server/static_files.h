#ifndef CORVANE_SERVER_STATIC_FILES_H_
#define CORVANE_SERVER_STATIC_FILES_H_

#include <string>
#include <string_view>

#include "server/http_message.h"

namespace corvane::server {

// Answers `req` with the file or folder at `relative` below the folder
// `root`, as a browser expects a plain file server to:
//
// - A request path with a ".." element (between "/" or "\") is refused with
//   400 "invalid URL path"; one ending in "/index.html" is sent to "./".
// - The target must resolve, symbolic links followed, to `root` or below it;
//   anything else, a missing file included, answers 404 "404 page not
//   found". Permission denied answers 403, other failures 500.
// - A folder named without a trailing "/" is redirected (301) to its name
//   plus "/", relative, query kept; with the "/" it answers its index.html if
//   there is one, else an HTML list of its entries. A file named with a
//   trailing "/" is redirected to "../name".
// - A file carries Content-Type (from its extension, else sniffed from its
//   first bytes), Last-Modified, Accept-Ranges "bytes", and honours
//   If-Match, If-Unmodified-Since (412), If-None-Match, If-Modified-Since
//   (304), If-Range and byte ranges (206, multipart/byteranges for several,
//   416 when none can be met).
//
// The selected content is not read here: the reply's file_body names the
// open file and its ranges, and the transport reads them in bounded pieces
// as it sends (a HEAD reply gets the headers only, with the body's length).
HttpResponse ServeFile(const HttpRequest& req, const std::string& root, std::string_view relative);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_STATIC_FILES_H_
