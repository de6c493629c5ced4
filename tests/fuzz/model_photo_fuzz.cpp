// A photo prepared for a model: sniffed, its Exif read, decoded, turned,
// scaled and re-encoded. The first byte picks the provider.
#include <algorithm>

#include "clinicalimage/convert/exif_orientation.h"
#include "clinicalimage/convert/model_photo.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzz;
  using clinicalimage::convert::PhotoReader;
  if (size == 0) return 0;
  const PhotoReader reader = static_cast<PhotoReader>(data[0] % 4);
  const std::string_view bytes = AsText(data + 1, size - 1);

  const int orientation = clinicalimage::convert::ExifOrientation(bytes);
  Check(orientation >= 1 && orientation <= 8, "an orientation is 1 to 8");

  auto photo = clinicalimage::convert::PrepareModelPhoto(bytes, reader);
  if (photo) {
    const std::string& type = photo->media_type;
    Check(
        type == "image/jpeg" || type == "image/png" || type == "image/gif" || type == "image/webp",
        "a prepared photo is JPEG, PNG, GIF or WebP");
    const clinicalimage::convert::PhotoLimits limits =
        clinicalimage::convert::PhotoLimitsFor(reader);
    Check(std::max(photo->width, photo->height) <= limits.max_long,
          "a prepared photo is within the reader's long side");
    Check(!photo->data.empty(), "a prepared photo has bytes");
  }
  return 0;
}
