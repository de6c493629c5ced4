#include "agent/stream/openai_stream.h"

#include <utility>

#include "agent/stream/json_fields.h"
#include "core/json.h"

namespace corvane::agent {

using stream_fields::ObjectAt;
using stream_fields::TextAt;

OpenAIStreamDecoder::OpenAIStreamDecoder(AnswerSink sink) : sink_(std::move(sink)) {}

Status OpenAIStreamDecoder::OnEvent(const SSEEvent& event) {
  if (outcome_.done) return OkStatus();
  if (event.data == "[DONE]") {
    outcome_.done = true;
    return OkStatus();
  }
  auto chunk = json::ParseDocument(event.data);
  if (!chunk) return chunk.error().Wrap("failed to parse OpenAI response");
  if (ObjectAt(*chunk, "error") != nullptr) {
    outcome_.error_body = event.data;
    return Error("OpenAI sent an error in the middle of its answer");
  }
  auto choices = chunk->is_object() ? chunk->find("choices") : chunk->end();
  if (choices == chunk->end() || !choices->is_array() || choices->empty()) {
    return OkStatus();  // the usage chunk at the end has no choices
  }
  const json::OrderedJson& choice = choices->front();
  outcome_.any_choice = true;
  if (std::string reason = TextAt(choice, "finish_reason"); !reason.empty()) {
    outcome_.finish_reason = std::move(reason);
  }
  const json::OrderedJson* delta = ObjectAt(choice, "delta");
  if (delta == nullptr) return OkStatus();
  outcome_.refusal += TextAt(*delta, "refusal");
  const std::string piece = TextAt(*delta, "content");
  if (piece.empty()) return OkStatus();
  outcome_.content += piece;
  return sink_(piece);
}

}  // namespace corvane::agent
