#ifndef CORVANE_CLINICALIMAGE_STORE_MEDIA_TYPE_H_
#define CORVANE_CLINICALIMAGE_STORE_MEDIA_TYPE_H_

#include <string>
#include <string_view>

namespace corvane::clinicalimage::store {

// The media type of a stored file judged from its first bytes: HEIF and HEIC
// by the major brand of an ISO base-media "ftyp" box ("mif1"/"msf1" give
// "image/heif"; "heic", "heix", "hevc", "hevx" give "image/heic"), anything
// else by the standard content sniffer ("application/octet-stream" when
// nothing matches).
std::string DetectImageMediaType(std::string_view prefix);

// "image/heic" or "image/heif" when prefix starts with an "ftyp" box whose
// major brand is one of the HEIF brands above, else "".
std::string HeifMediaType(std::string_view prefix);

}  // namespace corvane::clinicalimage::store

#endif  // CORVANE_CLINICALIMAGE_STORE_MEDIA_TYPE_H_
