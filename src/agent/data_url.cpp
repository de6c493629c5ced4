#include "agent/data_url.h"

#include <algorithm>

namespace corvane::agent {

DataURLParts parseBase64DataURL(std::string_view b64_data, std::string_view defaultMime) {
  // Exactly one comma makes a header and a payload; anything else is all
  // payload.
  if (std::count(b64_data.begin(), b64_data.end(), ',') != 1) {
    return {std::string(b64_data), std::string(defaultMime)};
  }
  const size_t comma = b64_data.find(',');
  std::string_view header = b64_data.substr(0, comma);
  DataURLParts parts{std::string(b64_data.substr(comma + 1)), std::string(defaultMime)};
  if (header.find("data:") != std::string_view::npos &&
      header.find(';') != std::string_view::npos) {
    std::string_view type = header.substr(0, header.find(';'));
    if (type.starts_with("data:")) type.remove_prefix(5);
    parts.mime_type = std::string(type);
  }
  return parts;
}

}  // namespace corvane::agent
