#ifndef CORVANE_AGENT_STREAM_SSE_READER_H_
#define CORVANE_AGENT_STREAM_SSE_READER_H_

#include <functional>
#include <optional>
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

  // The error that stopped the reading, if any: the stream was cut by its
  // reader or the answer's taker, not by the network.
  const std::optional<Error>& stopped() const { return stopped_; }

  // Feeds this reader with a streamed body as it arrives.
  std::function<Status(std::string_view)> Sink() {
    return [this](std::string_view bytes) { return Feed(bytes); };
  }

 private:
  Status FeedLines(std::string_view bytes);
  Status Line(std::string_view line);

  std::optional<Error> stopped_;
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
