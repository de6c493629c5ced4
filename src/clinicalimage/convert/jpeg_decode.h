#ifndef CORVANE_CLINICALIMAGE_CONVERT_JPEG_DECODE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_JPEG_DECODE_H_

#include <string_view>

#include "clinicalimage/convert/image_scale.h"
#include "clinicalimage/convert/rgb_image.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// What a JPEG's header says: its stored size and its Exif orientation (1
// when it has none).
struct JPEGInfo {
  PixelSize size;
  int orientation = 1;
};

// Reads the header and the Exif APP1 segment, without decoding pixels.
Result<JPEGInfo> ReadJPEGInfo(std::string_view data);

// Decodes a JPEG to 8-bit RGB as stored (no orientation applied). libjpeg
// shrinks while decoding by the largest of 1/8, 1/4 or 1/2 that keeps both
// sides at least `at_least`, which saves most of the work and memory for a
// photo that is about to be scaled down. Oversized, damaged or
// unconvertible input (CMYK) fails with libjpeg's message or a size error.
Result<RGBImage> DecodeJPEGAtLeast(std::string_view data, PixelSize at_least);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_JPEG_DECODE_H_
