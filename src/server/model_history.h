#ifndef CORVANE_SERVER_MODEL_HISTORY_H_
#define CORVANE_SERVER_MODEL_HISTORY_H_

#include <string>
#include <vector>

#include "agent/engine.h"
#include "conversation/records.h"

namespace corvane::server {

// The completed exchanges of a kept conversation as the model's history,
// oldest first: each patient turn whose answer came back whole, as the
// patient's words with their photos and the visible answer. An unanswered,
// failed or stopped exchange is left out, as the model never finished it.
// Photos are found by their reference in the image store under images_dir.
std::vector<agent::EarlierTurn> ModelHistory(const std::vector<conversation::Turn>& turns,
                                             const std::string& images_dir);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_MODEL_HISTORY_H_
