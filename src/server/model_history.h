#ifndef CORVANE_SERVER_MODEL_HISTORY_H_
#define CORVANE_SERVER_MODEL_HISTORY_H_

#include <vector>

#include "agent/conversation.h"
#include "conversation/records.h"

namespace corvane::server {

// The completed exchanges of a kept conversation as the model's history,
// oldest first: each patient turn whose answer came back whole, as the
// patient's words and the visible answer. An unanswered, failed or stopped
// exchange is left out, as the model never finished it.
std::vector<agent::Content> ModelHistory(const std::vector<conversation::Turn>& turns);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_MODEL_HISTORY_H_
