#include "clinicalimage/photo_files.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace corvane::bench {
namespace {

// One row of the picture: a diagonal gradient plus noise of +-16.
void FillRow(int y, int width, int height, std::mt19937& noise, unsigned char* row) {
  std::uniform_int_distribution<int> jitter(-16, 16);
  for (int x = 0; x < width; ++x) {
    const int base[3] = {255 * x / width, 255 * y / height, 255 * (x + y) / (width + height)};
    for (int c = 0; c < 3; ++c) {
      const int v = base[c] + jitter(noise);
      row[x * 3 + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void AppendPNG(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

heif_error AppendHEIF(heif_context*, const void* data, size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::string MakePhotoJPEG(int width, int height, int quality) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::mt19937 noise(7);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    FillRow(static_cast<int>(cinfo.next_scanline), width, height, noise, row.data());
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string SizedJPEGVariant(const std::string& jpeg, std::size_t size, int variant) {
  // A COM segment is FF FE, a two-byte length counting itself, then data.
  auto segment = [](std::string data) {
    const std::size_t length = data.size() + 2;
    std::string out = {'\xFF', '\xFE', static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)};
    return out + data;
  };
  std::string inserted = segment("variant " + std::to_string(variant));
  constexpr std::size_t kMaxData = 65533;
  std::size_t remaining =
      size > jpeg.size() + inserted.size() ? size - jpeg.size() - inserted.size() : 0;
  while (remaining >= 4) {
    std::size_t data = std::min(remaining - 4, kMaxData);
    // A remainder of 1 to 3 bytes could not frame a segment: leave 5 to 7.
    const std::size_t left = remaining - 4 - data;
    if (left > 0 && left < 4) data -= 4;
    inserted += segment(std::string(data, ' '));
    remaining -= data + 4;
  }
  return jpeg.substr(0, 2) + inserted + jpeg.substr(2);
}

std::string MakePhotoPNG(int width, int height) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPNG, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::mt19937 noise(7);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    FillRow(y, width, height, noise, row.data());
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string MakePhotoHEIC(int width, int height) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return "";
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  std::mt19937 noise(7);
  for (int y = 0; y < height; ++y) FillRow(y, width, height, noise, plane + y * stride);
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_context_encode_image(context, image, encoder, nullptr, nullptr);
  heif_encoder_release(encoder);
  heif_writer writer{1, AppendHEIF};
  std::string out;
  heif_context_write(context, &writer, &out);
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

}  // namespace corvane::bench
