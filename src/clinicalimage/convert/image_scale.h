#ifndef CORVANE_CLINICALIMAGE_CONVERT_IMAGE_SCALE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_IMAGE_SCALE_H_

#include "clinicalimage/convert/rgb_image.h"

namespace corvane::clinicalimage::convert {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The largest size with the same aspect ratio whose long side is at most
// max_long and, when max_short > 0, whose short side is at most max_short.
// Never larger than the input; each side at least 1.
PixelSize FitWithin(PixelSize size, int max_long, int max_short);

// Shrinks image to size by area averaging: each output pixel is the mean of
// the source pixels under its footprint, weighted by how much of each it
// covers. Sizes not smaller than the source return it unchanged. Works a
// source row at a time, so it needs little beyond the output.
RGBImage DownscaleArea(RGBImage image, PixelSize size);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_IMAGE_SCALE_H_
