#ifndef CORVANE_CLINICALIMAGE_CONVERT_IMAGE_HEADER_H_
#define CORVANE_CLINICALIMAGE_CONVERT_IMAGE_HEADER_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::clinicalimage::convert {

// What the header of a JPEG or PNG says, without decoding its pixels.
struct ImageHeader {
  std::string format;  // "jpeg" or "png"
  int width = 0;
  int height = 0;
};

// Reads the header of a JPEG or PNG held in data. Any other content fails
// with "image: unknown format". A header that declares a zero dimension is
// returned as read (width or height 0), so callers can tell it from damage.
Result<ImageHeader> ReadImageHeader(std::string_view data);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_IMAGE_HEADER_H_
