#ifndef CORVANE_SERVER_VISIBLE_ANSWER_H_
#define CORVANE_SERVER_VISIBLE_ANSWER_H_

#include <string>
#include <string_view>

namespace corvane::server {

// Turns an answer that arrives in pieces into the pieces the patient may
// see while it streams: a hidden report-title marker never shows, not even
// in part, and white space at the answer's start and end is held back, as
// extractReportMetadata leaves both out of the whole answer. Text that only
// might open a marker waits until the next pieces settle it.
class VisibleAnswerStream {
 public:
  // The visible text that `piece` makes certain; often empty.
  std::string Add(std::string_view piece);

  // What is still held once the answer has ended (an unfinished comment is
  // not a marker, and shows), without trailing white space.
  std::string Finish();

 private:
  // Moves what is settled from pending_ into the result.
  std::string Settle(bool at_end);

  std::string pending_;
  bool started_ = false;  // some visible text has gone out
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_VISIBLE_ANSWER_H_
