/*
 * Converts an image file to JPEG with the built-in codecs. The whole file is read and its header
 * sniffed with ReadImageHeader. A PNG with positive sides is decoded by DecodePNG and re-encoded
 * by EncodeJPEG at quality 95. Any other format whose header gives positive sides is returned byte
 * for byte as a validated copy. Unreadable headers and zero sizes go to the fallback converter
 * when one was given, and otherwise fail.
 */
#include "clinicalimage/convert/portable_jpeg_converter.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include "clinicalimage/convert/image_header.h"
#include "clinicalimage/convert/jpeg_encode.h"
#include "clinicalimage/convert/png_decode.h"
#include "core/file.h"
#include "core/quote.h"

namespace corvane::clinicalimage::convert {

// Two levels are needed so that LIBJPEG_TURBO_VERSION expands to its value before # makes it a
// string; one level would give the macro's name.
#define CORVANE_STRINGIFY_(x) #x
#define CORVANE_STRINGIFY(x) CORVANE_STRINGIFY_(x)

const char kPortableToolName[] = "libjpeg-turbo";
const char kPortableToolVersion[] =
    CORVANE_STRINGIFY(LIBJPEG_TURBO_VERSION) "; libpng " PNG_LIBPNG_VER_STRING;

namespace {

constexpr int kQuality = 95;

Error Wrapped(const char* context, const Error& cause) { return cause.Wrap(context); }

}  // namespace

Result<JPEGConversion> PortableJPEGConverter::ConvertToJPEG(const Context& ctx,
                                                            const std::string& source_path) const {
  Result<std::string> data = ReadFile(source_path);
  if (!data) return Wrapped("read image for portable conversion", data.error());

  Result<ImageHeader> header = ReadImageHeader(*data);
  // Both sides must be positive to stay here; anything else goes to the fallback or fails below.
  if (header && header->width > 0 && header->height > 0) {
    if (header->format == "png") {
      Result<RGBImage> image = DecodePNG(*data);
      if (!image) return Wrapped("decode PNG for JPEG conversion", image.error());
      Result<std::string> jpeg = EncodeJPEG(*image, kQuality);
      if (!jpeg) return Wrapped("encode portable JPEG", jpeg.error());
      return JPEGConversion{std::move(*jpeg), kPortableToolName, kPortableToolVersion,
                            json::Json{{"source_format", "png"}, {"quality", kQuality}}};
    }
    return JPEGConversion{std::move(*data), kPortableToolName, kPortableToolVersion,
                          json::Json{{"operation", "validated-jpeg-copy"}}};
  }

  // The fallback gets the path, not the bytes already read, so it reads the file again itself.
  if (fallback_ != nullptr) return fallback_->ConvertToJPEG(ctx, source_path);
  if (!header) {
    return Wrapped("image format requires an unavailable platform converter", header.error());
  }
  // Reached only when the header read but gave a zero side, so the error can name the format.
  return Error("image format " + Quote(header->format) +
               " requires an unavailable platform converter");
}

}  // namespace corvane::clinicalimage::convert
