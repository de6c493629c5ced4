#include "server/sse.h"

namespace corvane::server {

std::string SseEvent(std::string_view name, const json::OrderedJson& data) {
  std::string event = "event: ";
  event.append(name).append("\ndata: ").append(json::Encode(data)).append("\n\n");
  return event;
}

}  // namespace corvane::server
