#include "server/upload_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/base64.h"
#include "core/file.h"
#include "core/path.h"
#include "core/random.h"

namespace corvane::server {

UploadedImages::UploadedImages() {
  const char* tmp = std::getenv("TMPDIR");
  dir_ = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

UploadedImages::~UploadedImages() {
  for (const std::string& path : paths_) ::unlink(path.c_str());
}

std::optional<std::string> UploadedImages::Add(size_t position, std::string_view entry) {
  std::string_view encoded = entry;
  if (std::count(entry.begin(), entry.end(), ',') == 1) encoded = entry.substr(entry.find(',') + 1);
  auto bytes = Base64Decode(encoded);
  if (!bytes) return std::nullopt;

  if (unique_.empty()) {
    auto id = RandomID();
    if (!id) return std::nullopt;
    unique_ = *id;
  }
  const std::string path =
      path::Join({dir_, "corvane_upload_" + unique_ + "_" + std::to_string(position) + ".jpg"});
  auto file = File::Open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return std::nullopt;
  paths_.push_back(path);  // from here on the file is ours to delete
  Status written = file->Write(*bytes);
  Status closed = file->Close();
  if (!written || !closed) return std::nullopt;
  return path;
}

}  // namespace corvane::server
