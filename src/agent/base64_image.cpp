#include "agent/base64_image.h"

#include "core/base64.h"

namespace corvane::agent {

Result<Base64Image> loadBase64Image(const std::string& filePath,
                                    clinicalimage::convert::PhotoReader reader) {
  auto photo = clinicalimage::convert::LoadModelPhoto(filePath, reader);
  if (!photo) return photo.error();
  return Base64Image{Base64Encode(photo->data), std::move(photo->media_type)};
}

}  // namespace corvane::agent
