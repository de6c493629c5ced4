#ifndef CORVANE_AGENT_STREAM_OLLAMA_STREAM_H_
#define CORVANE_AGENT_STREAM_OLLAMA_STREAM_H_

#include <optional>
#include <string>
#include <string_view>

#include "agent/stream/answer_sink.h"
#include "core/result.h"

namespace corvane::agent {

// What a streamed /api/chat answer said, gathered from its lines.
struct OllamaStreamOutcome {
  std::string response;                   // the message.content pieces, joined
  std::optional<std::string> error_line;  // a line carrying "error"
  bool done = false;                      // the line with "done": true arrived
};

// Reads the lines of /api/chat with "stream": true:
// {"message":{"role":"assistant","content":"..."},"done":false} ...
// {"message":{...,"content":""},"done":true,...}. Pieces go to the sink as
// they come; an {"error":"..."} line stops the reading.
class OllamaStreamDecoder {
 public:
  explicit OllamaStreamDecoder(AnswerSink sink);

  Status OnLine(std::string_view line);

  const OllamaStreamOutcome& outcome() const { return outcome_; }

 private:
  AnswerSink sink_;
  OllamaStreamOutcome outcome_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_OLLAMA_STREAM_H_
