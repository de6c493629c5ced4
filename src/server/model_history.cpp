#include "server/model_history.h"

namespace corvane::server {

std::vector<agent::Content> ModelHistory(const std::vector<conversation::Turn>& turns) {
  std::vector<agent::Content> history;
  for (size_t i = 0; i + 1 < turns.size(); ++i) {
    const conversation::Turn& asked = turns[i];
    const conversation::Turn& answered = turns[i + 1];
    if (asked.role != conversation::kRolePatient || answered.role != conversation::kRolePhysician ||
        answered.status != conversation::kStatusComplete) {
      continue;
    }
    // A photo sent without words still needs a user turn the model accepts.
    const bool words = asked.text.find_first_not_of(" \t\r\n") != std::string::npos;
    history.push_back(
        {"user", {agent::Part::FromText(words ? asked.text : "[The patient sent a photo.]")}});
    history.push_back({"model", {agent::Part::FromText(answered.text)}});
    ++i;
  }
  return history;
}

}  // namespace corvane::server
