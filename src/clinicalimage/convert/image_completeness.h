#ifndef CORVANE_CLINICALIMAGE_CONVERT_IMAGE_COMPLETENESS_H_
#define CORVANE_CLINICALIMAGE_CONVERT_IMAGE_COMPLETENESS_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::clinicalimage::convert {

// Whether a photo holds the whole of its image, judged from its structure
// without decoding pixels: a JPEG through its end-of-image marker, a PNG
// through its IEND chunk with every chunk's CRC intact, a HEIC (or other
// HEIF) whose boxes fill the file and whose items' data all lie inside it.
// A copy that stopped half-way, or a file pre-allocated and still being
// filled, fails; bytes after the end of a JPEG or PNG are accepted, since
// cameras append trailers there.
//
// Failures have kind ErrorKind::kIncomplete and read "incomplete image:
// <what is missing>", or "incomplete image: not a JPEG, PNG or HEIC image";
// an error reading the file is returned as it is (another kind).
Status CheckImageComplete(const std::string& path);

// The same judgement over bytes held in memory.
Status CheckImageDataComplete(std::string_view data);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_IMAGE_COMPLETENESS_H_
