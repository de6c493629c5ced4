#ifndef CORVANE_AGENT_STREAM_GEMINI_STREAM_H_
#define CORVANE_AGENT_STREAM_GEMINI_STREAM_H_

#include <optional>

#include "agent/generate_content.h"
#include "agent/stream/answer_sink.h"
#include "agent/stream/sse_reader.h"
#include "core/result.h"

namespace corvane::agent {

// Reads the events of :streamGenerateContent?alt=sse, each one's data a
// GenerateContentResponse. The first candidate's part texts go to the sink
// as they come. The stream has no closing marker: it is whole once a finish
// reason or a blocked prompt arrived. An answer with an "error" object stops
// the reading (error() says which).
class GeminiStreamDecoder {
 public:
  explicit GeminiStreamDecoder(AnswerSink sink);

  Status OnEvent(const SSEEvent& event);

  // The chunks as one answer: one candidate holding the whole text, the
  // last finish reason and the prompt feedback.
  const GenerateContentResponse& whole() const { return whole_; }
  const std::optional<GenerateContentResponse::APIError>& error() const { return error_; }
  bool done() const;

 private:
  AnswerSink sink_;
  GenerateContentResponse whole_;
  std::optional<GenerateContentResponse::APIError> error_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_GEMINI_STREAM_H_
