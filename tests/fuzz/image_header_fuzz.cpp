// The header of a photo, read without decoding its pixels.
#include "clinicalimage/convert/image_header.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  auto header = clinicalimage::convert::ReadImageHeader(AsText(data, size));
  if (header) {
    Check(header->format == "jpeg" || header->format == "png", "the format is jpeg or png");
    Check(header->width >= 0 && header->height >= 0, "dimensions are not negative");
  }
  return 0;
}
