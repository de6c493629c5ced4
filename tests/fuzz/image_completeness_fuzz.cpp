// The structural completeness check of inbox photos, over hostile bytes.
#include <cstring>
#include <string_view>

#include "clinicalimage/convert/image_completeness.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string_view bytes = AsText(data, size);
  Status status = clinicalimage::convert::CheckImageDataComplete(bytes);
  if (!status) {
    Check(status.error().Is(ErrorKind::kIncomplete), "a judgement over memory is kIncomplete");
    Check(status.error().message().starts_with("incomplete image: "),
          "a failure reads \"incomplete image: ...\"");
    return 0;
  }
  // What a whole image of each format cannot lack.
  if (bytes.starts_with("\xFF\xD8")) {
    Check(bytes.find("\xFF\xD9", 2) != std::string_view::npos, "a whole JPEG has an end marker");
  } else if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
    Check(bytes.substr(12, 4) == "IHDR", "a whole PNG starts with IHDR");
    Check(bytes.find("IEND") != std::string_view::npos, "a whole PNG has IEND");
  } else {
    Check(bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp",
          "anything else whole is an ISO base-media file");
    Check(bytes.find("meta") != std::string_view::npos &&
              bytes.find("iloc") != std::string_view::npos,
          "a whole HEIC has meta and iloc");
  }
  return 0;
}
