#include "agent/stream/claude_stream.h"

#include <utility>

#include "agent/stream/json_fields.h"
#include "core/json.h"

namespace corvane::agent {

using stream_fields::ObjectAt;
using stream_fields::TextAt;

ClaudeStreamDecoder::ClaudeStreamDecoder(AnswerSink sink) : sink_(std::move(sink)) {}

Status ClaudeStreamDecoder::OnEvent(const SSEEvent& event) {
  if (outcome_.done) return OkStatus();
  auto data = json::ParseDocument(event.data);
  if (!data) return data.error().Wrap("failed to unmarshal Anthropic response");
  // The event line and the data's "type" name the same thing.
  const std::string type = event.type != "message" ? event.type : TextAt(*data, "type");
  if (type == "error") {
    outcome_.error_body = event.data;
    return Error("Anthropic sent an error in the middle of its answer");
  }
  if (type == "content_block_start") {
    const json::OrderedJson* block = ObjectAt(*data, "content_block");
    if (block == nullptr || TextAt(*block, "type") != "text") return OkStatus();
    outcome_.any_text_block = true;
    return Text(TextAt(*block, "text"));
  }
  if (type == "content_block_delta") {
    const json::OrderedJson* delta = ObjectAt(*data, "delta");
    if (delta == nullptr || TextAt(*delta, "type") != "text_delta") return OkStatus();
    return Text(TextAt(*delta, "text"));
  }
  if (type == "message_delta") {
    if (const json::OrderedJson* delta = ObjectAt(*data, "delta")) {
      if (std::string reason = TextAt(*delta, "stop_reason"); !reason.empty()) {
        outcome_.stop_reason = std::move(reason);
      }
    }
    return OkStatus();
  }
  if (type == "message_stop") outcome_.done = true;
  return OkStatus();  // message_start, content_block_stop, ping, and kinds added later
}

Status ClaudeStreamDecoder::Text(std::string piece) {
  if (piece.empty()) return OkStatus();
  outcome_.text += piece;
  return sink_(piece);
}

}  // namespace corvane::agent
