#include "net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>

#include "core/strings.h"

namespace corvane::net {
namespace {

struct URLHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// One part, or nullopt when the URL has none.
std::optional<std::string> Part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

Result<URLParts> ParseURL(std::string_view text) {
  std::unique_ptr<CURLU, URLHandleFree> handle(curl_url());
  if (handle == nullptr) return Error("out of memory parsing a URL");
  // PATH_AS_IS: the path is the caller's to read; ALLOW_SPACE: a blank in a
  // configured path is escaped rather than refused.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;
  const std::string copy(text);  // libcurl wants a terminated string
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), flags);
      rc != CURLUE_OK) {
    return Error(curl_url_strerror(rc));
  }
  URLParts url;
  url.scheme = Part(handle.get(), CURLUPART_SCHEME).value_or("");
  url.user = Part(handle.get(), CURLUPART_USER);
  url.password = Part(handle.get(), CURLUPART_PASSWORD);
  url.host = Part(handle.get(), CURLUPART_HOST).value_or("");
  if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']') {
    url.host = url.host.substr(1, url.host.size() - 2);
  }
  url.zone_id = Part(handle.get(), CURLUPART_ZONEID).value_or("");
  url.port = Part(handle.get(), CURLUPART_PORT).value_or("");
  url.path = Part(handle.get(), CURLUPART_PATH).value_or("/");
  url.fragment = Part(handle.get(), CURLUPART_FRAGMENT).value_or("");
  return url;
}

bool IsLoopbackURL(std::string_view text) {
  Result<URLParts> url = ParseURL(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return false;
  // libcurl writes an IPv4 host in its dotted form ("127.1" is 127.0.0.1),
  // so the strict parse below sees the address it will connect to.
  if (ToLowerASCII(url->host) == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, url->host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, url->host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace corvane::net
