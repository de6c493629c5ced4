#ifndef CORVANE_SERVER_FILE_CONDITIONS_H_
#define CORVANE_SERVER_FILE_CONDITIONS_H_

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/time.h"
#include "server/http_message.h"

// Dates and conditional requests for files the server sends: Last-Modified,
// If-Match, If-None-Match, If-Modified-Since, If-Unmodified-Since, If-Range.
namespace corvane::server {

// The file's modification time.
Time ModTime(const struct stat& st);

// Sets Last-Modified unless the time is unknown (zero or the Unix epoch).
void SetLastModified(HttpResponse& res, const Time& modified);

// The outcome of one conditional header: absent (or not applicable), met,
// or not met.
enum class Cond { kNone, kTrue, kFalse };

// If-Modified-Since, for GET and HEAD only: kFalse when the file has not
// changed since the date given.
Cond CheckIfModifiedSince(const HttpRequest& req, const Time& modified);

// Turns res into a bodiless 304.
void WriteNotModified(HttpResponse& res);

// Evaluates the conditional headers in the order RFC 7232 section 6 gives.
// True when `res` is already the answer (304 or 412); otherwise *range is
// the Range header still to honour ("" for the whole file).
bool CheckPreconditions(const HttpRequest& req, HttpResponse& res, const Time& modified,
                        std::string* range);

// s without leading and trailing blanks, tabs and line breaks.
std::string_view TrimAsciiSpace(std::string_view s);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_FILE_CONDITIONS_H_
