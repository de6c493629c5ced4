#ifndef CORVANE_CLINICALIMAGE_CONVERT_MODEL_PHOTO_H_
#define CORVANE_CLINICALIMAGE_CONVERT_MODEL_PHOTO_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/photo_preparer.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// Who will look at a photo; the agent names the readers it sends to.
using PhotoReader = agent::PhotoReader;

// The largest photo worth sending to a reader: the long side at most
// max_long, and the short side at most max_short when that is not 0.
struct PhotoLimits {
  int max_long = 0;
  int max_short = 0;
};

PhotoLimits PhotoLimitsFor(PhotoReader reader);

// A photo ready to go into a model request.
struct ModelPhoto {
  std::string data;        // the bytes to send (Base64 them for JSON)
  std::string media_type;  // what data holds, judged from its bytes
  int width = 0;           // as sent; 0 when sent unchanged without decoding
  int height = 0;
};

// The quality of the JPEG a prepared photo is re-encoded at.
inline constexpr int kModelPhotoQuality = 85;

// The largest file sent unchanged. Anthropic refuses images over 5 MB and
// Base64 adds a third, so anything over 3.75 MB is re-encoded.
inline constexpr size_t kMaxUnchangedPhotoBytes = 3'750'000;

// Prepares a photo for a model, leaving `bytes` (and any file they came
// from) untouched. The type comes from the bytes, never a name. JPEG, PNG
// and HEIC/HEIF are decoded, turned upright by their Exif orientation,
// scaled down by area averaging to the reader's limits and re-encoded as
// JPEG; a JPEG or PNG already within the limits, upright and small enough
// is sent as it is. GIF and WebP, which nothing here decodes, go unchanged
// to readers that take them. Anything else (BMP, TIFF, not an image) fails
// with an error naming the type, rather than being sent mislabelled.
Result<ModelPhoto> PrepareModelPhoto(std::string_view bytes, PhotoReader reader);

// PrepareModelPhoto on a file's contents; read errors are returned as they
// are.
Result<ModelPhoto> LoadModelPhoto(const std::string& path, PhotoReader reader);

// The agent's way to prepare the photos of a chat turn: LoadModelPhoto.
class ModelPhotoPreparer : public agent::PhotoPreparer {
 public:
  Result<agent::PreparedPhoto> Load(const std::string& path, PhotoReader reader) const override;
};

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_MODEL_PHOTO_H_
