#ifndef CORVANE_CLINICALIMAGE_CONVERT_EXIF_ORIENTATION_H_
#define CORVANE_CLINICALIMAGE_CONVERT_EXIF_ORIENTATION_H_

#include <string_view>

#include "clinicalimage/convert/rgb_image.h"

namespace corvane::clinicalimage::convert {

// The Orientation tag (0x0112) of IFD0 in a JPEG's APP1 segment: app1 is the
// segment's payload, starting "Exif\0\0". 1 (as stored) when the segment is
// not Exif, is damaged, lacks the tag or holds a value outside 1..8.
int ExifOrientation(std::string_view app1);

// The picture as a viewer shows it for an Exif orientation: 2-4 mirror or
// turn it in place, 5-8 also swap width and height. 1 and unknown values
// return it unchanged.
RGBImage ApplyOrientation(RGBImage image, int orientation);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_EXIF_ORIENTATION_H_
