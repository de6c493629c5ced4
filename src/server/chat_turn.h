#ifndef CORVANE_SERVER_CHAT_TURN_H_
#define CORVANE_SERVER_CHAT_TURN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "server/chat_records.h"

namespace corvane::server {

// What a chat turn tells its reply while it runs. The plain reply waits for
// the end; the streamed one sends each part as an event.
class TurnObserver {
 public:
  virtual ~TurnObserver() = default;

  // The reply's journal fields (JournalFieldsJson), once the journal has
  // processed the message.
  virtual void OnJournal(const ChatResponse& journal_fields) = 0;

  // A piece of the visible answer. An error ends the model call at once
  // (the patient stopped it or went away).
  virtual Status OnPiece(std::string_view text) = 0;
};

// A turn's reply and, when conversations are kept, where it was kept.
struct ChatTurnResult {
  ChatResponse reply;
  std::string conversation_id;  // empty when nothing was kept
  int64_t answer_turn_id = 0;
  bool stopped = false;  // the answer was cut short by the patient
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_CHAT_TURN_H_
