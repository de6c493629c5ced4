#ifndef CORVANE_AGENT_STREAM_OPENAI_STREAM_H_
#define CORVANE_AGENT_STREAM_OPENAI_STREAM_H_

#include <optional>
#include <string>

#include "agent/stream/answer_sink.h"
#include "agent/stream/sse_reader.h"
#include "core/result.h"

namespace corvane::agent {

// What a streamed chat completion said, gathered from its chunks.
struct OpenAIStreamOutcome {
  bool any_choice = false;  // some chunk carried the first choice
  std::string content;      // its content pieces, joined
  std::string refusal;      // its refusal pieces, joined
  std::string finish_reason;
  std::optional<std::string> error_body;  // the data of an error chunk
  bool done = false;                      // "[DONE]" arrived
};

// Reads the events of a chat completion streamed with "stream": true:
// "data: {chunk}" with choices[0].delta.content pieces, then "data: [DONE]".
// Content pieces go to the sink as they come; a refusal does not. An error
// chunk stops the reading (outcome().error_body says which).
class OpenAIStreamDecoder {
 public:
  explicit OpenAIStreamDecoder(AnswerSink sink);

  Status OnEvent(const SSEEvent& event);

  const OpenAIStreamOutcome& outcome() const { return outcome_; }

 private:
  AnswerSink sink_;
  OpenAIStreamOutcome outcome_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_OPENAI_STREAM_H_
