/*
 * Finds the Exif orientation in a JPEG APP1 payload and applies it to decoded RGB pixels.
 * ExifOrientation walks the TIFF header and the first IFD through TiffReader, whose bounds checks
 * turn any out-of-range offset into the default 1. ApplyOrientation then copies each pixel into a
 * new buffer, with the axes possibly swapped and mirrored according to that value.
 */
#include "clinicalimage/convert/exif_orientation.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace corvane::clinicalimage::convert {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr size_t kEntrySize = 12;

// Reads the TIFF structure behind "Exif\0\0" with its own byte order; every
// read is checked against the segment's end.
class TiffReader {
 public:
  TiffReader(std::string_view tiff, bool little_endian) : tiff_(tiff), little_(little_endian) {}

  std::optional<uint32_t> U16(size_t at) const { return Read(at, 2); }
  std::optional<uint32_t> U32(size_t at) const { return Read(at, 4); }

 private:
  std::optional<uint32_t> Read(size_t at, size_t n) const {
    // Testing at against the size first keeps size - at from wrapping below zero.
    if (at > tiff_.size() || tiff_.size() - at < n) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      // Bytes are taken most significant first: the little-endian bytes 12 01 read at+1 first and
      // give 0x0112.
      const uint32_t byte = static_cast<unsigned char>(tiff_[at + (little_ ? n - 1 - i : i)]);
      v = (v << 8) | byte;
    }
    return v;
  }

  std::string_view tiff_;
  bool little_;
};

}  // namespace

int ExifOrientation(std::string_view app1) {
  constexpr std::string_view kExifHeader("Exif\0\0", 6);
  if (!app1.starts_with(kExifHeader)) return 1;
  const std::string_view tiff = app1.substr(kExifHeader.size());
  if (tiff.size() < 8) return 1;
  bool little;
  if (tiff.starts_with("II")) {
    little = true;
  } else if (tiff.starts_with("MM")) {
    little = false;
  } else {
    return 1;
  }
  const TiffReader r(tiff, little);
  // Offsets 2 and 4 are relative to the byte-order mark, as are all IFD offsets that follow.
  if (r.U16(2) != 42u) return 1;
  const std::optional<uint32_t> ifd = r.U32(4);
  if (!ifd) return 1;
  const std::optional<uint32_t> count = r.U16(*ifd);
  if (!count) return 1;
  // A count larger than the entries present stops at the first unreadable tag and returns 1.
  for (uint32_t i = 0; i < *count; ++i) {
    // Each entry is 12 bytes and follows the 2-byte count, so entry 1 of an IFD at offset 8 starts
    // at 22.
    const size_t entry = size_t{*ifd} + 2 + size_t{i} * kEntrySize;
    const std::optional<uint32_t> tag = r.U16(entry);
    if (!tag) return 1;
    if (*tag != kOrientationTag) continue;
    // A SHORT with count 1 sits in the first two bytes of the value field.
    if (r.U16(entry + 2) != kShortType || r.U32(entry + 4) != 1u) return 1;
    const std::optional<uint32_t> value = r.U16(entry + 8);
    return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 1;
  }
  return 1;
}

RGBImage ApplyOrientation(RGBImage image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const size_t w = static_cast<size_t>(image.width);
  const size_t h = static_cast<size_t>(image.height);
  // Orientations 5 to 8 swap the axes; after that each mirrors x, y or both.
  struct Flip {
    bool x, y;
  };
  static constexpr Flip kFlips[] = {{true, false}, {true, true}, {false, true}, {false, false},
                                    {false, true}, {true, true}, {true, false}};
  // The table is indexed by orientation - 2; for 6, kFlips[4] mirrors y, and the axes are swapped.
  const Flip flip = kFlips[orientation - 2];
  const bool swaps = orientation >= 5;
  RGBImage out;
  out.width = swaps ? image.height : image.width;
  out.height = swaps ? image.width : image.height;
  // Swapping the axes leaves width times height unchanged, so the buffer has the same length.
  out.pixels.resize(image.pixels.size());
  const size_t out_w = static_cast<size_t>(out.width);
  const size_t out_h = static_cast<size_t>(out.height);
  unsigned char* dst = out.pixels.data();
  for (size_t y = 0; y < out_h; ++y) {
    for (size_t x = 0; x < out_w; ++x, dst += 3) {
      // Where the shown pixel (x, y) is stored.
      const size_t a = swaps ? y : x;
      const size_t b = swaps ? x : y;
      // For a stored 4x3 image and orientation 6, the output is 3 wide and 4 high, and output (0,
      // 0) reads stored (0, 2), the bottom-left pixel.
      const size_t sx = flip.x ? w - 1 - a : a;
      const size_t sy = flip.y ? h - 1 - b : b;
      const unsigned char* src = image.pixels.data() + (sy * w + sx) * 3;
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
  }
  return out;
}

}  // namespace corvane::clinicalimage::convert
