/*
 * Compresses an RGB image into an in-memory JPEG. EncodeJPEG first checks the size and that the
 * buffer holds exactly width*height*3 bytes. EncodeInto then runs libjpeg under the error trap,
 * feeding rows into a buffer that jpeg_mem_dest grows. On success the bytes are copied into a
 * string, and JpegOutput releases libjpeg's buffer whether or not encoding succeeded.
 */
#include "clinicalimage/convert/jpeg_encode.h"

#include <cstdlib>

#include "clinicalimage/convert/jpeg_error_trap.h"

namespace corvane::clinicalimage::convert {

namespace {

// libjpeg's output buffer, owned outside the setjmp frame so that it can be
// freed whatever happens.
struct JpegOutput {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  bool ok = false;
  // free matches the buffer that jpeg_mem_dest hands back, and it also runs after a jump out of a
  // half-finished encode.
  ~JpegOutput() { std::free(buffer); }
};

void EncodeInto(const RGBImage& image, int quality, JpegErrorTrap* trap, JpegOutput* out) {
  jpeg_compress_struct cinfo;
  cinfo.err = trap->Install();
  if (setjmp(trap->jump)) {
    jpeg_destroy_compress(&cinfo);
    return;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out->buffer, &out->size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Sequential Huffman coding (the defaults), and no JFIF segment: the
  // derivative carries pixels only.
  cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = size_t(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is non-const, but input rows are only read.
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  out->ok = true;
  jpeg_destroy_compress(&cinfo);
}

}  // namespace

Result<std::string> EncodeJPEG(const RGBImage& image, int quality) {
  CORVANE_RETURN_IF_ERROR(CheckConvertibleSize(image.width, image.height));
  // A 100x50 image needs exactly 15000 bytes; a shorter buffer would let the row loop read past
  // its end.
  if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 3) {
    return Error("image buffer does not match its dimensions");
  }
  JpegErrorTrap trap;
  JpegOutput out;
  EncodeInto(image, quality, &trap, &out);
  if (!out.ok) return Error(trap.message);
  return std::string(reinterpret_cast<const char*>(out.buffer), out.size);
}

}  // namespace corvane::clinicalimage::convert
