#ifndef CORVANE_CLINICALIMAGE_CONVERT_SIPS_CONVERTER_H_
#define CORVANE_CLINICALIMAGE_CONVERT_SIPS_CONVERTER_H_

#include <string>

#include "clinicalimage/convert/converter.h"

namespace corvane::clinicalimage::convert {

// Converts anything the macOS image tool `sips` reads (HEIC in particular)
// by running it. `executable` is the tool's path, or blank for "sips" looked
// up on the executable search path; `version` is what the tool reported and
// is required, since it is part of each derivative's provenance.
class SIPSJPEGConverter : public JPEGConverter {
 public:
  SIPSJPEGConverter(std::string executable, std::string version)
      : executable_(std::move(executable)), version_(std::move(version)) {}

  Result<JPEGConversion> ConvertToJPEG(const Context& ctx,
                                       const std::string& source_path) const override;

  const std::string& executable() const { return executable_; }
  const std::string& version() const { return version_; }

 private:
  std::string executable_;
  std::string version_;
};

// Asks the tool (`executable`, or "sips" on the search path when blank) for
// its version with "--version"; the trimmed output, whatever it says.
Result<std::string> DetectSIPSVersion(const Context& ctx, const std::string& executable);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_SIPS_CONVERTER_H_
