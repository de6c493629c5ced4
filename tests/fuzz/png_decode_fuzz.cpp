// PNG decoding with libpng, as the conversion to JPEG does it.
#include "clinicalimage/convert/png_decode.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  auto image = clinicalimage::convert::DecodePNG(AsText(data, size));
  if (image) {
    Check(static_cast<bool>(
              clinicalimage::convert::CheckConvertibleSize(image->width, image->height)),
          "a decoded picture is within the convertible size");
    Check(image->pixels.size() == static_cast<size_t>(image->width) * image->height * 3,
          "a decoded picture has three samples per pixel");
  }
  return 0;
}
