#ifndef CORVANE_CLINICALIMAGE_CONVERT_RGB_IMAGE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_RGB_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvane::clinicalimage::convert {

// A decoded picture: 8-bit RGB samples, rows top to bottom, no padding.
struct RGBImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width * height * 3 bytes
};

// The largest picture a conversion will decode. A side is bounded by what a
// JPEG can hold; the pixel count keeps a hostile header from making us
// allocate gigabytes (80 megapixels covers the largest phone cameras).
inline constexpr int64_t kMaxImageSide = 65500;
inline constexpr int64_t kMaxImagePixels = 80'000'000;

// Refuses dimensions that are not positive or exceed the limits above,
// before anything is allocated for them.
inline Status CheckConvertibleSize(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels) {
    return Error("image size " + std::to_string(width) + "x" + std::to_string(height) +
                 " is outside the convertible range");
  }
  return OkStatus();
}

// Blends one 8-bit sample with coverage alpha over white, rounding.
inline unsigned char OverWhite(unsigned sample, unsigned alpha) {
  return static_cast<unsigned char>((sample * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_RGB_IMAGE_H_
