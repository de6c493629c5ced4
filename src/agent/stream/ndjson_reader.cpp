#include "agent/stream/ndjson_reader.h"

#include <utility>

namespace corvane::agent {

NDJSONReader::NDJSONReader(LineHandler on_line) : on_line_(std::move(on_line)) {}

Status NDJSONReader::Feed(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(at));
      break;
    }
    line_.append(bytes.substr(at, end - at));
    at = end + 1;
    CORVANE_RETURN_IF_ERROR(Deliver());
  }
  return OkStatus();
}

Status NDJSONReader::Finish() { return Deliver(); }

Status NDJSONReader::Deliver() {
  std::string line = std::move(line_);
  line_.clear();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t") == std::string::npos) return OkStatus();
  return on_line_(line);
}

}  // namespace corvane::agent
