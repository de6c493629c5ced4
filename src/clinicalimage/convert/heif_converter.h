#ifndef CORVANE_CLINICALIMAGE_CONVERT_HEIF_CONVERTER_H_
#define CORVANE_CLINICALIMAGE_CONVERT_HEIF_CONVERTER_H_

#include <string>
#include <string_view>

#include "clinicalimage/convert/converter.h"
#include "clinicalimage/convert/rgb_image.h"

namespace corvane::clinicalimage::convert {

// Converts HEIC/HEIF photos with libheif and re-encodes them as JPEG at
// quality 95 (alpha composited over white). The fallback for systems
// without the macOS image tool. Records "libheif" and the library's version.
class HeifJPEGConverter : public JPEGConverter {
 public:
  Result<JPEGConversion> ConvertToJPEG(const Context& ctx,
                                       const std::string& source_path) const override;
};

// Decodes the primary image of a HEIC/HEIF file to 8-bit RGB, with the
// file's rotation and mirroring applied and alpha composited over white.
Result<RGBImage> DecodeHEIFImage(std::string_view data);

// Whether the linked libheif can decode HEVC-coded (HEIC) images.
bool LibheifDecodesHEIC();

// The linked libheif's version text, e.g. "1.15.1".
std::string LibheifVersion();

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_HEIF_CONVERTER_H_
