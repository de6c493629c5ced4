#ifndef CORVANE_CLINICALIMAGE_CONVERT_CONVERTER_H_
#define CORVANE_CLINICALIMAGE_CONVERT_CONVERTER_H_

#include <string>

#include "core/context.h"
#include "core/json_value.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// The JPEG bytes made from one image file, with what made them. Name, version
// and parameters are recorded with every derivative, so they must be stable
// from one run to the next.
struct JPEGConversion {
  std::string data;
  std::string tool_name;
  std::string tool_version;
  json::Json parameters = json::Json::object();
};

// Turns an image file into JPEG bytes. Implementations are immutable and
// may be used from several threads at once.
class JPEGConverter {
 public:
  virtual ~JPEGConverter() = default;
  virtual Result<JPEGConversion> ConvertToJPEG(const Context& ctx,
                                               const std::string& source_path) const = 0;
};

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_CONVERTER_H_
