#ifndef CORVANE_SERVER_UPLOAD_FILES_H_
#define CORVANE_SERVER_UPLOAD_FILES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::server {

// The images a patient uploaded with one chat turn, staged as temporary
// files that live exactly as long as this object, whatever the turn's
// outcome. Each turn has its own names, so concurrent turns never share a
// file: <dir>/corvane_upload_<unique>_<position>.jpg, mode 0600.
class UploadedImages {
 public:
  // dir: TMPDIR, or "/tmp" when it is unset or empty.
  UploadedImages();
  ~UploadedImages();
  UploadedImages(const UploadedImages&) = delete;
  UploadedImages& operator=(const UploadedImages&) = delete;

  // Decodes one entry of the request's list (Base64, optionally behind a
  // data-URL prefix ending in its only comma) and writes it; returns the
  // file's path, or nothing when the entry cannot be decoded or written.
  std::optional<std::string> Add(size_t position, std::string_view entry);

 private:
  std::string dir_;
  std::string unique_;
  std::vector<std::string> paths_;
};

}  // namespace corvane::server

#endif  // CORVANE_SERVER_UPLOAD_FILES_H_
