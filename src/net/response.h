#ifndef CORVANE_NET_RESPONSE_H_
#define CORVANE_NET_RESPONSE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::net {

struct Response {
  long status = 0;
  // In the order received, names as the server spelled them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the named header, matched case-insensitively; empty
  // when absent.
  std::string Header(std::string_view name) const;
};

}  // namespace corvane::net

#endif  // CORVANE_NET_RESPONSE_H_
