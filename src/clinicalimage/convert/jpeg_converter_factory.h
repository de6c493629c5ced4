#ifndef CORVANE_CLINICALIMAGE_CONVERT_JPEG_CONVERTER_FACTORY_H_
#define CORVANE_CLINICALIMAGE_CONVERT_JPEG_CONVERTER_FACTORY_H_

#include <memory>
#include <string>

#include "clinicalimage/convert/portable_jpeg_converter.h"
#include "core/context.h"

namespace corvane::clinicalimage::convert {

// The converter chosen at start-up and the one-line description of what it
// can convert, which start-up prints.
struct JPEGConverterChoice {
  std::shared_ptr<const PortableJPEGConverter> converter;
  std::string capability;
};

// Where the choice looks for a HEIC converter.
struct ConverterProbe {
  std::string search_path;     // folders to find "sips" in, $PATH form
  bool offer_libheif = false;  // fall back to libheif when sips is unusable
};

// Looks for `sips` on probe.search_path and uses it as the portable
// converter's fallback when it answers its version query; otherwise, when
// allowed and able to decode HEIC, libheif; otherwise no fallback. Never fails.
JPEGConverterChoice ChooseJPEGConverter(const Context& ctx, const ConverterProbe& probe);

// The process's choice: $PATH, and libheif on every system but macOS (where
// sips belongs to the system). Call once at start-up; a tool installed later
// is noticed after a restart.
JPEGConverterChoice NewJPEGConverter(const Context& ctx);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_JPEG_CONVERTER_FACTORY_H_
