/*
 * Decodes HEIF photos with libheif into 8-bit RGB and re-encodes them as JPEG. ConvertToJPEG reads
 * the whole file, probes its first bytes, then passes the bytes to DecodeHEIF. DecodeHEIF owns
 * libheif's context, handle and image through unique_ptr deleters, so every early return frees
 * them. The image size is checked twice: the declared size before decoding and the decoded plane
 * after it. Both public entry points turn std::bad_alloc from decoding into an "out of memory"
 * error.
 */
#include "clinicalimage/convert/heif_converter.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "clinicalimage/convert/jpeg_encode.h"
#include "clinicalimage/convert/rgb_image.h"
#include "core/file.h"

namespace corvane::clinicalimage::convert {

namespace {

constexpr int kQuality = 95;
constexpr const char* kDecodeContext = "decode HEIF for JPEG conversion";

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

Error HeifError(const heif_error& err) {
  return Error(std::string(kDecodeContext) + ": " + err.message);
}

Result<RGBImage> DecodeHEIF(std::string_view data) {
  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (context == nullptr) return Error("out of memory");
  heif_error err =
      heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
  if (err.code != heif_error_Ok) return HeifError(err);

  heif_image_handle* raw_handle = nullptr;
  err = heif_context_get_primary_image_handle(context.get(), &raw_handle);
  if (err.code != heif_error_Ok) return HeifError(err);
  std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);

  // Check the declared size before libheif allocates the decoded planes.
  Status size = CheckConvertibleSize(heif_image_handle_get_width(handle.get()),
                                     heif_image_handle_get_height(handle.get()));
  if (!size) return size.error().Wrap(kDecodeContext);

  heif_image* raw_image = nullptr;
  // Asking for interleaved RGBA yields one plane with 4 bytes per pixel, which the copy loop below
  // relies on.
  err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr);
  if (err.code != heif_error_Ok) return HeifError(err);
  std::unique_ptr<heif_image, ImageRelease> image(raw_image);

  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  size = CheckConvertibleSize(width, height);
  if (!size) return size.error().Wrap(kDecodeContext);
  // The stride must cover width RGBA pixels, or reading a row would run past its end.
  if (plane == nullptr ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8 ||
      stride < width * 4) {
    return Error(std::string(kDecodeContext) + ": unexpected decoded pixel layout");
  }

  RGBImage rgb;
  rgb.width = width;
  rgb.height = height;
  rgb.pixels.resize(size_t(width) * size_t(height) * 3);
  unsigned char* out = rgb.pixels.data();
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by stride, not by width * 4, since libheif may pad them.
    const uint8_t* row = plane + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x, row += 4, out += 3) {
      // The alpha byte row[3] goes with each channel to OverWhite and is not copied to the output.
      out[0] = OverWhite(row[0], row[3]);
      out[1] = OverWhite(row[1], row[3]);
      out[2] = OverWhite(row[2], row[3]);
    }
  }
  return rgb;
}

}  // namespace

Result<JPEGConversion> HeifJPEGConverter::ConvertToJPEG(const Context& ctx,
                                                        const std::string& source_path) const {
  if (auto err = ctx.Err()) return *err;
  Result<std::string> data = ReadFile(source_path);
  if (!data) return data.error().Wrap("read image for HEIF conversion");

  // heif_check_filetype takes an int length, so the probe is capped at 4096 bytes; a shorter file
  // is probed whole.
  const int probe = static_cast<int>(std::min<size_t>(data->size(), 4096));
  if (heif_check_filetype(reinterpret_cast<const uint8_t*>(data->data()), probe) !=
      heif_filetype_yes_supported) {
    return Error("image format requires an unavailable platform converter: image: unknown format");
  }

  try {
    Result<RGBImage> image = DecodeHEIF(*data);
    if (!image) return image.error();
    Result<std::string> jpeg = EncodeJPEG(*image, kQuality);
    if (!jpeg) return jpeg.error().Wrap("encode HEIF as JPEG");
    // The parameters hold only constants, the format and the quality, so they repeat from run to
    // run.
    return JPEGConversion{std::move(*jpeg), "libheif", LibheifVersion(),
                          json::Json{{"source_format", "heif"}, {"quality", kQuality}}};
  } catch (const std::bad_alloc&) {
    return Error(std::string(kDecodeContext) + ": out of memory");
  }
}

Result<RGBImage> DecodeHEIFImage(std::string_view data) {
  try {
    return DecodeHEIF(data);
  } catch (const std::bad_alloc&) {
    return Error(std::string(kDecodeContext) + ": out of memory");
  }
}

bool LibheifDecodesHEIC() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

std::string LibheifVersion() { return heif_get_version(); }

}  // namespace corvane::clinicalimage::convert
