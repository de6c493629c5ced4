// Base64 and data URLs from the page: the core decoder, the provider
// adapters' data-URL split, and the chat turn's upload staging (which writes
// into TMPDIR, here a temporary folder).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agent/data_url.h"
#include "core/base64.h"
#include "fuzz/fuzz_input.h"
#include "server/upload_files.h"
#include "support/temp_dir.h"

namespace corvane::fuzz {
namespace {

const std::string& UploadFolder() {
  static testing::TempDir* dir = new testing::TempDir();  // lives for the whole run
  static const std::string kFolder = [] {
    ::setenv("TMPDIR", dir->path().c_str(), 1);
    return dir->path();
  }();
  return kFolder;
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string_view text = AsText(data, size);

  Result<std::string> decoded = Base64Decode(text);
  if (decoded) {
    Result<std::string> again = Base64Decode(Base64Encode(*decoded));
    Check(again.has_value() && *again == *decoded, "decoded bytes encode back");
  }
  Result<std::string> round = Base64Decode(Base64Encode(text));
  Check(round.has_value() && *round == text, "any bytes survive a round trip");

  agent::DataURLParts parts = agent::parseBase64DataURL(text, "image/jpeg");
  Check(parts.payload.size() <= text.size(), "the payload is part of the input");
  (void)Base64Decode(parts.payload);

  const std::string& folder = UploadFolder();
  {
    server::UploadedImages uploads;
    if (auto path = uploads.Add(0, text)) {
      Check(std::filesystem::path(*path).parent_path() == folder, "an upload lands in TMPDIR");
    }
  }
  Check(std::filesystem::is_empty(folder), "uploads are removed with their turn");
  return 0;
}
