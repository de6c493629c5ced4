#ifndef CORVANE_AGENT_STREAM_CLAUDE_STREAM_H_
#define CORVANE_AGENT_STREAM_CLAUDE_STREAM_H_

#include <optional>
#include <string>

#include "agent/stream/answer_sink.h"
#include "agent/stream/sse_reader.h"
#include "core/result.h"

namespace corvane::agent {

// What a streamed Anthropic message said, gathered from its events.
struct ClaudeStreamOutcome {
  bool any_text_block = false;
  std::string text;  // the text of every text block, in order
  std::string stop_reason;
  std::optional<std::string> error_body;  // the data of an "error" event
  bool done = false;                      // "message_stop" arrived
};

// Reads the events of a message streamed with "stream": true: message_start,
// content_block_start, content_block_delta (text_delta pieces go to the
// sink), content_block_stop, message_delta (the stop reason), message_stop,
// ping, and error, which stops the reading.
class ClaudeStreamDecoder {
 public:
  explicit ClaudeStreamDecoder(AnswerSink sink);

  Status OnEvent(const SSEEvent& event);

  const ClaudeStreamOutcome& outcome() const { return outcome_; }

 private:
  Status Text(std::string piece);

  AnswerSink sink_;
  ClaudeStreamOutcome outcome_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_CLAUDE_STREAM_H_
