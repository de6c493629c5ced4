/*
 * Picks the HEIC fallback behind the portable JPEG and PNG converter, in a fixed order: a sips on
 * the search path that reports its version, then libheif when the probe allows it and it decodes
 * HEIC, then none. Each branch pairs the converter with the capability line that names the tool
 * and its version.
 */
#include "clinicalimage/convert/jpeg_converter_factory.h"

#include "clinicalimage/convert/heif_converter.h"
#include "clinicalimage/convert/sips_converter.h"
#include "platform/look_path.h"

namespace corvane::clinicalimage::convert {

using platform::LookPath;
using platform::ProcessSearchPath;

namespace {

constexpr const char* kPortable = "portable JPEG and PNG";

}  // namespace

JPEGConverterChoice ChooseJPEGConverter(const Context& ctx, const ConverterProbe& probe) {
  Result<std::string> sips = LookPath("sips", probe.search_path);
  // A sips that is found but fails its version query is passed over, just like a missing one.
  if (sips) {
    Result<std::string> version = DetectSIPSVersion(ctx, *sips);
    if (version) {
      return {std::make_shared<const PortableJPEGConverter>(
                  std::make_shared<const SIPSJPEGConverter>(*sips, *version)),
              std::string(kPortable) + "; HEIC via sips " + *version};
    }
  }
  if (probe.offer_libheif && LibheifDecodesHEIC()) {
    return {
        std::make_shared<const PortableJPEGConverter>(std::make_shared<const HeifJPEGConverter>()),
        std::string(kPortable) + "; HEIC via libheif " + LibheifVersion()};
  }
  return {std::make_shared<const PortableJPEGConverter>(),
          std::string(kPortable) + "; HEIC unavailable until a platform converter is installed"};
}

JPEGConverterChoice NewJPEGConverter(const Context& ctx) {
#ifdef __APPLE__
  // sips is still tried first here; this only rules out the libheif branch.
  constexpr bool kOfferLibheif = false;
#else
  constexpr bool kOfferLibheif = true;
#endif
  return ChooseJPEGConverter(ctx, {ProcessSearchPath(), kOfferLibheif});
}

}  // namespace corvane::clinicalimage::convert
