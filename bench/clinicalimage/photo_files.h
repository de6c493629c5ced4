#ifndef CORVANE_BENCH_CLINICALIMAGE_PHOTO_FILES_H_
#define CORVANE_BENCH_CLINICALIMAGE_PHOTO_FILES_H_

#include <cstddef>
#include <string>

// Photo-like test images made in memory: a smooth gradient with sensor-like
// noise, so that the codecs work as hard as on a real photo.
namespace corvane::bench {

// A baseline JPEG at the given quality.
std::string MakePhotoJPEG(int width, int height, int quality);

// jpeg with a comment segment naming `variant` and filler comments after
// its start marker, grown to exactly `size` bytes (at least its own size).
// Distinct variants are distinct contents that decode to the same picture.
std::string SizedJPEGVariant(const std::string& jpeg, std::size_t size, int variant);

// An 8-bit RGB PNG at zlib's default level.
std::string MakePhotoPNG(int width, int height);

// A HEIC from libheif's HEVC encoder at quality 90, or "" when this libheif
// has no HEVC encoder.
std::string MakePhotoHEIC(int width, int height);

}  // namespace corvane::bench

#endif  // CORVANE_BENCH_CLINICALIMAGE_PHOTO_FILES_H_
