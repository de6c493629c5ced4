#ifndef CORVANE_CLINICALIMAGE_CONVERT_PNG_DECODE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_PNG_DECODE_H_

#include <string_view>

#include "clinicalimage/convert/rgb_image.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// Decodes a whole PNG of any colour type and depth into 8-bit RGB. 16-bit
// samples are scaled down; palette and grey images are expanded; any alpha
// (channel or tRNS) is composited over white, since a JPEG has none. Damaged,
// truncated or oversized input fails with libpng's message or a size error.
Result<RGBImage> DecodePNG(std::string_view data);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_PNG_DECODE_H_
