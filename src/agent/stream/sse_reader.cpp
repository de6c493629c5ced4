#include "agent/stream/sse_reader.h"

#include <utility>

namespace corvane::agent {

SSEReader::SSEReader(SSEHandler on_event) : on_event_(std::move(on_event)) {}

Status SSEReader::Feed(std::string_view bytes) {
  Status fed = FeedLines(bytes);
  if (!fed && !stopped_) stopped_ = fed.error();
  return fed;
}

Status SSEReader::FeedLines(std::string_view bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (after_cr_) {
      after_cr_ = false;
      if (bytes[at] == '\n') {
        ++at;
        continue;
      }
    }
    const size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      line_.append(bytes.substr(at));
      break;
    }
    line_.append(bytes.substr(at, end - at));
    after_cr_ = bytes[end] == '\r';
    at = end + 1;
    const std::string line = std::move(line_);
    line_.clear();
    CORVANE_RETURN_IF_ERROR(Line(line));
  }
  return OkStatus();
}

Status SSEReader::Line(std::string_view line) {
  if (first_line_) {
    first_line_ = false;
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  }
  if (line.empty()) {
    if (!has_data_) {
      type_.clear();
      return OkStatus();
    }
    SSEEvent event;
    if (!type_.empty()) event.type = std::move(type_);
    event.data = std::move(data_);
    event.id = id_;
    type_.clear();
    data_.clear();
    has_data_ = false;
    return on_event_(event);
  }
  if (line.front() == ':') return OkStatus();
  std::string_view field = line;
  std::string_view value;
  if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    type_ = std::string(value);
  } else if (field == "data") {
    if (has_data_) data_ += '\n';
    data_.append(value);
    has_data_ = true;
  } else if (field == "id" && value.find('\0') == std::string_view::npos) {
    id_ = std::string(value);
  }
  return OkStatus();
}

}  // namespace corvane::agent
