#ifndef CORVANE_NET_HTTP_DATE_H_
#define CORVANE_NET_HTTP_DATE_H_

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"

namespace corvane::net {

// "Sun, 06 Nov 1994 08:49:37 GMT": the time in UTC as HTTP headers carry it
// (Last-Modified), whole seconds.
std::string FormatHTTPDate(const Time& t);

// Parses a date a peer sent (If-Modified-Since, If-Range, Retry-After) with
// libcurl's curl_getdate: the three forms HTTP allows (RFC 1123, RFC 850,
// asctime) and the looser forms peers send, names in any case, whole
// seconds. A text libcurl cannot read fails with `parsing time "text" as an
// HTTP date`; callers then ignore the header.
Result<Time> ParseHTTPDate(std::string_view text);

}  // namespace corvane::net

#endif  // CORVANE_NET_HTTP_DATE_H_
