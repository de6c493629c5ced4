#include "clinicalimage/store/media_type.h"

#include "core/mime_sniff.h"

namespace corvane::clinicalimage::store {

std::string HeifMediaType(std::string_view prefix) {
  if (prefix.size() >= 12 && prefix.substr(4, 4) == "ftyp") {
    const std::string_view brand = prefix.substr(8, 4);
    if (brand == "mif1" || brand == "msf1") return "image/heif";
    if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx") {
      return "image/heic";
    }
  }
  return "";
}

std::string DetectImageMediaType(std::string_view prefix) {
  // The generic sniffer knows no HEIF brands, and iPhone photos are HEIC.
  std::string heif = HeifMediaType(prefix);
  return heif.empty() ? SniffContentType(prefix) : heif;
}

}  // namespace corvane::clinicalimage::store
