#ifndef CORVANE_AGENT_STREAM_NDJSON_READER_H_
#define CORVANE_AGENT_STREAM_NDJSON_READER_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::agent {

using LineHandler = std::function<Status(std::string_view line)>;

// Reads a newline-delimited JSON body fed in pieces of any size and hands
// over each non-blank line without its line end (LF or CRLF). A handler
// error stops the reading and is returned by Feed.
class NDJSONReader {
 public:
  explicit NDJSONReader(LineHandler on_line);

  Status Feed(std::string_view bytes);

  // The body ended: hands over a last line that had no line end.
  Status Finish();

 private:
  Status Deliver();

  LineHandler on_line_;
  std::string line_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_NDJSON_READER_H_
