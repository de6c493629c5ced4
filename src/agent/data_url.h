#ifndef CORVANE_AGENT_DATA_URL_H_
#define CORVANE_AGENT_DATA_URL_H_

#include <string>
#include <string_view>

namespace corvane::agent {

struct DataURLParts {
  std::string payload;    // the Base64 text, unchecked
  std::string mime_type;  // as written, or the default
};

// Splits "data:<type>;...,<payload>" (or bare Base64) into payload and type.
DataURLParts parseBase64DataURL(std::string_view b64_data, std::string_view defaultMime);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_DATA_URL_H_
