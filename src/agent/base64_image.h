#ifndef CORVANE_AGENT_BASE64_IMAGE_H_
#define CORVANE_AGENT_BASE64_IMAGE_H_

#include <string>

#include "clinicalimage/convert/model_photo.h"
#include "core/result.h"

namespace corvane::agent {

struct Base64Image {
  std::string data;       // the prepared photo, standard Base64 with padding
  std::string mime_type;  // what data holds, judged from its bytes
};

// Reads a photo for an inline part, prepared for the provider that will read
// it (see clinicalimage::PrepareModelPhoto: upright, scaled to the
// provider's useful size, its type from its bytes). The file is not changed.
// A read or preparation error is returned as it is.
Result<Base64Image> loadBase64Image(const std::string& filePath,
                                    clinicalimage::convert::PhotoReader reader);

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_BASE64_IMAGE_H_
