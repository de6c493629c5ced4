#ifndef CORVANE_AGENT_BASE64_IMAGE_H_
#define CORVANE_AGENT_BASE64_IMAGE_H_

#include <string>

#include "core/result.h"

namespace corvane::agent {

struct Base64Image {
  std::string data;       // the file's bytes, standard Base64 with padding
  std::string mime_type;  // "image/png" or "image/jpeg"
};

// Reads a photo for an inline part. The type comes from the file name alone:
// a ".png" extension in any letter case is PNG, anything else (HEIC
// included) is sent as JPEG with its bytes unchanged. A read error is
// returned as it is.
Result<Base64Image> loadBase64Image(const std::string& filePath);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_BASE64_IMAGE_H_
