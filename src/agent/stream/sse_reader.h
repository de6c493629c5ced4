#ifndef CORVANE_AGENT_STREAM_SSE_READER_H_
#define CORVANE_AGENT_STREAM_SSE_READER_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::agent {

// One event of a text/event-stream body.
struct SSEEvent {
  std::string type = "message";  // "event:", else "message"
  std::string data;              // the "data:" lines joined by "\n"
  std::string id;                // the last "id:" seen so far in the stream
};

using SSEHandler = std::function<Status(const SSEEvent& event)>;

// Reads a text/event-stream body fed in pieces of any size (a piece may end
// mid-line or inside a UTF-8 sequence) and hands over each event when its
// blank line arrives. Lines end with CRLF, LF or CR; lines starting with ":"
// are comments; an event without data is not handed over; "retry:" and
// unknown fields are ignored. A handler error stops the reading and is
// returned by Feed.
class SSEReader {
 public:
  explicit SSEReader(SSEHandler on_event);

  Status Feed(std::string_view bytes);

 private:
  Status Line(std::string_view line);

  SSEHandler on_event_;
  std::string line_;        // the line under way
  bool after_cr_ = false;   // the last byte ended a line with CR; an LF next belongs to it
  bool first_line_ = true;  // a byte order mark may open the stream
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  std::string id_;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_STREAM_SSE_READER_H_
