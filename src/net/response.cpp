#include "net/response.h"

#include <strings.h>

namespace corvane::net {

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::string();
}

}  // namespace corvane::net
