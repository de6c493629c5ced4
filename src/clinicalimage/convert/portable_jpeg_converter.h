#ifndef CORVANE_CLINICALIMAGE_CONVERT_PORTABLE_JPEG_CONVERTER_H_
#define CORVANE_CLINICALIMAGE_CONVERT_PORTABLE_JPEG_CONVERTER_H_

#include <memory>
#include <string>

#include "clinicalimage/convert/converter.h"

namespace corvane::clinicalimage::convert {

// The name and version recorded for conversions done by the built-in codec
// (libjpeg-turbo for JPEG, with libpng for PNG input). Fixed at build time so
// that they change only when the libraries do.
extern const char kPortableToolName[];
extern const char kPortableToolVersion[];

// Converts JPEG (returned unchanged) and PNG (re-encoded at quality 95) by
// itself and hands every other format to the fallback, when there is one.
class PortableJPEGConverter : public JPEGConverter {
 public:
  explicit PortableJPEGConverter(std::shared_ptr<const JPEGConverter> fallback = nullptr)
      : fallback_(std::move(fallback)) {}

  Result<JPEGConversion> ConvertToJPEG(const Context& ctx,
                                       const std::string& source_path) const override;

  const std::shared_ptr<const JPEGConverter>& fallback() const { return fallback_; }

 private:
  std::shared_ptr<const JPEGConverter> fallback_;
};

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_PORTABLE_JPEG_CONVERTER_H_
