// Media types judged from a file's first bytes: the standard sniffer and the
// image store's HEIF-aware detection.
#include <string>

#include "clinicalimage/store/media_type.h"
#include "core/mime_sniff.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  const std::string_view bytes = AsText(data, size);
  const std::string sniffed = SniffContentType(bytes);
  Check(!sniffed.empty(), "a media type is always named");
  Check(SniffContentType(bytes.substr(0, kSniffLength)) == sniffed,
        "only the first kSniffLength bytes count");
  Check(!clinicalimage::store::DetectImageMediaType(bytes).empty(),
        "an image media type is always named");
  return 0;
}
