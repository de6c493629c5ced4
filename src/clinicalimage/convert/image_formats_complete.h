#ifndef CORVANE_CLINICALIMAGE_CONVERT_IMAGE_FORMATS_COMPLETE_H_
#define CORVANE_CLINICALIMAGE_CONVERT_IMAGE_FORMATS_COMPLETE_H_

#include "clinicalimage/convert/image_source.h"
#include "core/result.h"

namespace corvane::clinicalimage::convert {

// The per-format halves of CheckImageComplete (image_completeness.h). Each
// is called once its format's signature has been seen at the start of the
// source, and fails with IncompleteImage when the image is not whole.

// From the start-of-image marker through the end-of-image marker.
Status CheckJpegComplete(ImageSource& source);

// From the signature through IEND, every chunk's CRC intact.
Status CheckPngComplete(ImageSource& source);

// Every top-level box inside the file, and every item's data too.
Status CheckHeifComplete(ImageSource& source);

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_IMAGE_FORMATS_COMPLETE_H_
