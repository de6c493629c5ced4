#ifndef CORVANE_AGENT_PHOTO_PREPARER_H_
#define CORVANE_AGENT_PHOTO_PREPARER_H_

#include <string>

#include "core/result.h"

namespace corvane::agent {

// Who will look at a photo: each provider has its own useful size and its
// own list of image types it takes.
enum class PhotoReader { kAnthropic, kOpenAI, kGemini, kOllama };

// A photo ready to go into a model request.
struct PreparedPhoto {
  std::string data;        // the bytes to send, raw (Base64 them for JSON)
  std::string media_type;  // what data holds, judged from its bytes
};

// Turns a stored photo into what a model reader takes. The agent sends
// photos but does not decode images itself; the clinical-image code does
// (clinicalimage::convert::ModelPhotoPreparer), and start-up hands it in.
class PhotoPreparer {
 public:
  virtual ~PhotoPreparer() = default;

  // Reads the photo at path and prepares it for reader; the file is not
  // changed. Read and preparation errors are returned as they are.
  virtual Result<PreparedPhoto> Load(const std::string& path, PhotoReader reader) const = 0;
};

}  // namespace corvane::agent

#endif  // CORVANE_AGENT_PHOTO_PREPARER_H_
