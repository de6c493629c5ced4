#ifndef CORVANE_CLINICALIMAGE_CONVERT_JPEG_ENCODE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_JPEG_ENCODE_H_

#include <string>

#include "clinicalimage/convert/rgb_image.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// Encodes image as a baseline JPEG at quality (1..100) with libjpeg-turbo.
// The output carries no metadata segments.
Result<std::string> EncodeJPEG(const RGBImage& image, int quality);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_JPEG_ENCODE_H_
