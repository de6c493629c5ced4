#include "agent/stream/ollama_stream.h"

#include <utility>

#include "agent/stream/json_fields.h"
#include "core/json.h"

namespace corvane::agent {

using stream_fields::ObjectAt;
using stream_fields::TextAt;

OllamaStreamDecoder::OllamaStreamDecoder(AnswerSink sink) : sink_(std::move(sink)) {}

Status OllamaStreamDecoder::OnLine(std::string_view line) {
  if (outcome_.done) return OkStatus();
  auto object = json::ParseDocument(line);
  if (!object) return object.error().Wrap("failed to parse Ollama response");
  if (!TextAt(*object, "error").empty()) {
    outcome_.error_line = std::string(line);
    return Error("Ollama sent an error in the middle of its answer");
  }
  if (auto done = object->is_object() ? object->find("done") : object->end();
      done != object->end() && done->is_boolean() && done->get<bool>()) {
    outcome_.done = true;
  }
  const json::OrderedJson* message = ObjectAt(*object, "message");
  const std::string piece = message != nullptr ? TextAt(*message, "content") : "";
  if (piece.empty()) return OkStatus();
  outcome_.response += piece;
  return sink_(piece);
}

}  // namespace corvane::agent
