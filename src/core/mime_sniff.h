#ifndef CORVANE_CORE_MIME_SNIFF_H_
#define CORVANE_CORE_MIME_SNIFF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// How many leading bytes SniffContentType looks at.
inline constexpr std::size_t kSniffLength = 512;

// The media type of content judged from its first bytes, by the WHATWG MIME
// Sniffing table, in this order: HTML and XML markers, PDF, PostScript, byte-order marks, images,
// audio and video, fonts, archives, WebAssembly; then "text/plain;
// charset=utf-8" when no binary control byte occurs, else
// "application/octet-stream". Only the first kSniffLength bytes count.
std::string SniffContentType(std::string_view data);

}  // namespace corvane

#endif  // CORVANE_CORE_MIME_SNIFF_H_
