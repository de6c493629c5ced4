#include "server/model_history.h"

#include "clinicalimage/store/storage_key.h"
#include "core/path.h"

namespace corvane::server {

namespace {

// Photos reach a turn as the store's JPEGs, kept by the hash of their bytes.
std::string StoredJPEGPath(const std::string& images_dir, const std::string& sha256) {
  return path::Join(
      {images_dir, "ImageStore", clinicalimage::store::DerivativeStorageKey("normalized", sha256)});
}

}  // namespace

std::vector<agent::EarlierTurn> ModelHistory(const std::vector<conversation::Turn>& turns,
                                             const std::string& images_dir) {
  std::vector<agent::EarlierTurn> history;
  for (size_t i = 0; i + 1 < turns.size(); ++i) {
    const conversation::Turn& asked = turns[i];
    const conversation::Turn& answered = turns[i + 1];
    if (asked.role != conversation::kRolePatient || answered.role != conversation::kRolePhysician ||
        answered.status != conversation::kStatusComplete) {
      continue;
    }
    agent::EarlierTurn question{"user", asked.text, {}};
    for (const conversation::Attachment& photo : asked.attachments) {
      question.image_paths.push_back(StoredJPEGPath(images_dir, photo.sha256));
    }
    // A photo sent without words still needs a user turn the model accepts.
    if (question.text.find_first_not_of(" \t\r\n") == std::string::npos) {
      question.text = "[The patient sent a photo.]";
    }
    history.push_back(std::move(question));
    history.push_back({"model", answered.text, {}});
    ++i;
  }
  return history;
}

}  // namespace corvane::server
