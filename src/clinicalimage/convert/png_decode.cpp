#include "clinicalimage/convert/png_decode.h"

#include <cstdint>
#include <new>

#include "clinicalimage/convert/png_error_trap.h"

namespace corvane::clinicalimage::convert {

namespace {

// Buffers and outcome of one decode. They live in the caller's frame, so a
// longjmp out of libpng skips no destructor.
struct PngDecodeState {
  std::vector<unsigned char> rgba;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool ok = false;
  bool too_large = false;
};

// Reads the whole image as 8-bit RGBA into state. Returns normally both on
// success and after a libpng error (state->ok tells which).
void DecodeInto(png_structp png, png_infop info, PngDecodeState* state) {
  if (setjmp(png_jmpbuf(png))) return;
  // Refuse oversized headers inside libpng too, before it sizes any row.
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_read_info(png, info);
  state->width = png_get_image_width(png, info);
  state->height = png_get_image_height(png, info);
  if (!CheckConvertibleSize(state->width, state->height)) {
    state->too_large = true;
    return;
  }

  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (bit_depth == 16) png_set_scale_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);  // no-op when alpha is already there
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{state->width} * 4) {
    png_error(png, "unexpected row layout after conversion to RGBA");
  }

  state->rgba.resize(size_t{state->width} * state->height * 4);
  state->rows.resize(state->height);
  for (png_uint_32 y = 0; y < state->height; ++y) {
    state->rows[y] = state->rgba.data() + size_t{y} * state->width * 4;
  }
  png_read_image(png, state->rows.data());
  png_read_end(png, nullptr);
  state->ok = true;
}

}  // namespace

Result<RGBImage> DecodePNG(std::string_view data) {
  PngErrorTrap trap(data);
  png_structp png = trap.CreateReadStruct();
  if (png == nullptr) return Error("out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Error("out of memory");
  }
  PngDecodeState state;
  try {
    DecodeInto(png, info, &state);
  } catch (const std::bad_alloc&) {
    png_destroy_read_struct(&png, &info, nullptr);
    return Error("out of memory");
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (state.too_large) return CheckConvertibleSize(state.width, state.height).error();
  if (!state.ok) return Error(trap.message);

  // Composite over white and drop alpha in place: the write index never
  // overtakes the read index.
  RGBImage image;
  image.width = static_cast<int>(state.width);
  image.height = static_cast<int>(state.height);
  const size_t count = size_t{state.width} * state.height;
  unsigned char* p = state.rgba.data();
  for (size_t i = 0; i < count; ++i) {
    const unsigned alpha = p[i * 4 + 3];
    for (size_t c = 0; c < 3; ++c) p[i * 3 + c] = OverWhite(p[i * 4 + c], alpha);
  }
  state.rgba.resize(count * 3);
  image.pixels = std::move(state.rgba);
  return image;
}

}  // namespace corvane::clinicalimage::convert
