/*
 * Drives libjpeg either to read a JPEG's size and Exif orientation or to decode it to RGB. Each
 * public call keeps an error trap and a JpegDecodeState in its own frame and passes them to a
 * helper that calls setjmp. A libjpeg error jumps back to that point: the helper destroys the
 * decompressor and returns with ok still false, and the caller reports the trap's message. Only
 * APP1 markers are saved, so the Exif block can be found without decoding any pixels.
 */
#include "clinicalimage/convert/jpeg_decode.h"

#include <new>
#include <string>
#include <vector>

#include "clinicalimage/convert/exif_orientation.h"
#include "clinicalimage/convert/jpeg_error_trap.h"

namespace corvane::clinicalimage::convert {

namespace {

// The most that jpeg_save_markers may keep, so no APP1 payload is cut short.
constexpr unsigned kMaxMarkerLength = 0xFFFF;

// Outcome and buffers of one libjpeg run. They live in the caller's frame, so
// a longjmp out of libjpeg skips no destructor.
struct JpegDecodeState {
  JPEGInfo info;
  std::vector<unsigned char> pixels;
  int width = 0;
  int height = 0;
  // Set when the header size fails CheckConvertibleSize; width and height then hold that size, so
  // the caller can build the size error outside the jump frame.
  bool too_large = false;
  bool ok = false;
};

void StartDecompress(jpeg_decompress_struct* cinfo, std::string_view data) {
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_save_markers(cinfo, JPEG_APP0 + 1, kMaxMarkerLength);
  jpeg_read_header(cinfo, TRUE);
}

void ReadInfo(const jpeg_decompress_struct& cinfo, JPEGInfo* info) {
  info->size = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    const std::string_view payload(reinterpret_cast<const char*>(m->data), m->data_length);
    // Only the first APP1 that starts with the Exif signature counts; any other APP1 payload is
    // passed over.
    if (m->marker == JPEG_APP0 + 1 && payload.starts_with(std::string_view("Exif\0\0", 6))) {
      info->orientation = ExifOrientation(payload);
      break;
    }
  }
}

void ReadInfoInto(std::string_view data, JpegErrorTrap* trap, JpegDecodeState* state) {
  jpeg_decompress_struct cinfo;
  cinfo.err = trap->Install();
  if (setjmp(trap->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  StartDecompress(&cinfo, data);
  ReadInfo(cinfo, &state->info);
  state->ok = true;
  jpeg_destroy_decompress(&cinfo);
}

void DecodeInto(std::string_view data, PixelSize at_least, JpegErrorTrap* trap,
                JpegDecodeState* state) {
  jpeg_decompress_struct cinfo;
  cinfo.err = trap->Install();
  if (setjmp(trap->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  StartDecompress(&cinfo, data);
  if (!CheckConvertibleSize(cinfo.image_width, cinfo.image_height)) {
    state->too_large = true;
    state->width = static_cast<int>(cinfo.image_width);
    state->height = static_cast<int>(cinfo.image_height);
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  // The strongest shrink is tried first. For 4000x3000 with at_least 1568x1176: 1/8 gives 500x375,
  // which is too small; 1/4 gives 1000x750, also too small; 1/2 gives 2000x1500, which is chosen.
  for (unsigned denom : {8u, 4u, 2u}) {
    // libjpeg rounds scaled sides up.
    if ((cinfo.image_width + denom - 1) / denom >= static_cast<unsigned>(at_least.width) &&
        (cinfo.image_height + denom - 1) / denom >= static_cast<unsigned>(at_least.height)) {
      cinfo.scale_denom = denom;
      break;
    }
  }
  jpeg_start_decompress(&cinfo);
  // Output without three components per pixel fails through the trap, like any other libjpeg
  // error.
  if (cinfo.output_components != 3) {
    ERREXIT(&cinfo, JERR_BAD_IN_COLORSPACE);
  }
  state->width = static_cast<int>(cinfo.output_width);
  state->height = static_cast<int>(cinfo.output_height);
  const size_t stride = size_t{cinfo.output_width} * 3;
  state->pixels.resize(stride * cinfo.output_height);
  // One row per call, written straight into the state's buffer at output_scanline times stride.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = state->pixels.data() + size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  state->ok = true;
  jpeg_destroy_decompress(&cinfo);
}

}  // namespace

Result<JPEGInfo> ReadJPEGInfo(std::string_view data) {
  JpegErrorTrap trap;
  JpegDecodeState state;
  ReadInfoInto(data, &trap, &state);
  if (!state.ok) return Error(trap.message);
  return state.info;
}

Result<RGBImage> DecodeJPEGAtLeast(std::string_view data, PixelSize at_least) {
  JpegErrorTrap trap;
  JpegDecodeState state;
  // The pixel buffer's resize can throw bad_alloc, which is caught here and turned into an error.
  try {
    DecodeInto(data, at_least, &trap, &state);
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  }
  if (state.too_large) {
    // Turns the refused header size into the error that CheckConvertibleSize reports for it.
    CORVANE_RETURN_IF_ERROR(CheckConvertibleSize(state.width, state.height));
  }
  if (!state.ok) return Error(trap.message);
  RGBImage image;
  image.width = state.width;
  image.height = state.height;
  image.pixels = std::move(state.pixels);
  return image;
}

}  // namespace corvane::clinicalimage::convert
