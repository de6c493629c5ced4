#ifndef CORVANE_TESTS_CLINICALIMAGE_IMAGE_FIXTURES_H_
#define CORVANE_TESTS_CLINICALIMAGE_IMAGE_FIXTURES_H_

// Small images made by the tests with libpng, libjpeg and libheif.

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <libheif/heif.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace corvane::testing {

// A solid-colour PNG. `rgba` is the colour; grey types use its red sample,
// palette types put it in entry 0 (with a tRNS entry when alpha < 255),
// 16-bit types widen each sample by 257.
struct PngRecipe {
  int width;
  int height;
  int color_type;
  int bit_depth;
  unsigned char rgba[4];
  bool interlaced = false;
};

inline void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

inline std::string MakePNG(const PngRecipe& recipe) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendPngBytes, nullptr);
  png_set_IHDR(png, info, recipe.width, recipe.height, recipe.bit_depth, recipe.color_type,
               recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (recipe.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_color entry{recipe.rgba[0], recipe.rgba[1], recipe.rgba[2]};
    png_set_PLTE(png, info, &entry, 1);
    png_byte alpha = recipe.rgba[3];
    if (alpha < 255) png_set_tRNS(png, info, &alpha, 1, nullptr);
  }
  png_write_info(png, info);
  if (recipe.bit_depth < 8) png_set_packing(png);

  std::vector<unsigned> samples;  // one pixel
  switch (recipe.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      samples = {recipe.rgba[0]};
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      samples = {recipe.rgba[0], recipe.rgba[3]};
      break;
    case PNG_COLOR_TYPE_RGB:
      samples = {recipe.rgba[0], recipe.rgba[1], recipe.rgba[2]};
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      samples = {recipe.rgba[0], recipe.rgba[1], recipe.rgba[2], recipe.rgba[3]};
      break;
    case PNG_COLOR_TYPE_PALETTE:
      samples = {0};
      break;
  }
  std::vector<unsigned char> row;
  for (int x = 0; x < recipe.width; ++x) {
    for (unsigned s : samples) {
      if (recipe.bit_depth == 16) {
        row.push_back(static_cast<unsigned char>(s));  // s * 257 is s in both bytes
        row.push_back(static_cast<unsigned char>(s));
      } else {
        row.push_back(static_cast<unsigned char>(s));
      }
    }
  }
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < recipe.height; ++y) png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// png with the width and height in its IHDR replaced (CRC updated), for
// headers that libpng would refuse to write.
inline std::string WithPngSize(std::string png, uint32_t width, uint32_t height) {
  auto put32 = [&png](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  uint32_t crc = 0xFFFFFFFFu;  // over chunk type and data: bytes 12..28
  for (size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(png[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  put32(29, ~crc);
  return png;
}

// How a test JPEG is encoded: progressive scans instead of one baseline
// scan, a restart marker every so many MCU rows (0: none), the contents of
// its APP1 segment (none when empty) and its quality (0: libjpeg's default).
struct JpegOptions {
  bool progressive = false;
  int restart_rows = 0;
  std::string app1 = std::string("Exif\0\0fixture", 14);
  int quality = 0;
};

// A JPEG of the given size whose pixels come from colour(x, y), which gives
// three bytes of RGB.
template <typename ColourAt>
std::string EncodeTestJPEG(int width, int height, ColourAt colour, const JpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  if (options.quality > 0) jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = options.restart_rows;
  jpeg_start_compress(&cinfo, TRUE);
  if (!options.app1.empty()) {
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(options.app1.data()),
                      static_cast<unsigned>(options.app1.size()));
  }
  std::vector<unsigned char> row(size_t(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = static_cast<int>(cinfo.next_scanline);
    for (int x = 0; x < width; ++x) {
      const std::array<unsigned char, 3> c = colour(x, y);
      std::copy(c.begin(), c.end(), row.begin() + size_t(x) * 3);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A solid-colour JPEG (baseline unless options say otherwise) carrying an
// Exif APP1 segment.
inline std::string MakeJPEG(int width, int height, const unsigned char rgb[3],
                            const JpegOptions& options = {}) {
  const std::array<unsigned char, 3> solid = {rgb[0], rgb[1], rgb[2]};
  return EncodeTestJPEG(
      width, height, [&](int, int) { return solid; }, options);
}

// What a JPEG holds, read back with libjpeg: size, the frame marker
// (0xC0 for baseline), the APPn markers before the scan and the centre pixel.
struct DecodedJPEG {
  int width = 0;
  int height = 0;
  int frame_marker = 0;
  std::vector<int> app_markers;
  unsigned char center[3] = {};
  std::vector<unsigned char> pixels;  // RGB, rows top to bottom

  // The pixel at (x, y) as three ints, for readable comparisons.
  std::vector<int> At(int x, int y) const {
    const unsigned char* p = pixels.data() + (size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

inline DecodedJPEG DecodeJPEG(const std::string& data) {
  DecodedJPEG out;
  // Walk the segments up to the start of scan.
  for (size_t i = 2; i + 4 <= data.size() && static_cast<unsigned char>(data[i]) == 0xFF;) {
    const int marker = static_cast<unsigned char>(data[i + 1]);
    if (marker == 0xDA) break;
    if (marker >= 0xE0 && marker <= 0xEF) out.app_markers.push_back(marker);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      out.frame_marker = marker;
    }
    i += 2 + (static_cast<unsigned char>(data[i + 2]) << 8) +
         static_cast<unsigned char>(data[i + 3]);
  }
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  std::vector<unsigned char> row(cinfo.output_width * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    const unsigned y = cinfo.output_scanline;
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
    if (y == cinfo.output_height / 2) {
      for (int c = 0; c < 3; ++c) out.center[c] = row[(cinfo.output_width / 2) * 3 + c];
    }
    out.pixels.insert(out.pixels.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

// An APP1 payload holding an Exif IFD0 with one Orientation entry, in
// either byte order.
inline std::string ExifWithOrientation(int orientation, bool little_endian = false) {
  auto u16 = [little_endian](unsigned v) {
    return little_endian ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)};
  };
  auto u32 = [&](unsigned v) {
    return little_endian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
  };
  std::string tiff = std::string(little_endian ? "II" : "MM") + u16(42) + u32(8);
  tiff += u16(1);                                                     // one entry
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);  // SHORT, count 1
  tiff += u32(0);                                                     // no next IFD
  return std::string("Exif\0\0", 6) + tiff;
}

// A JPEG of the given size whose pixels come from colour(x, y), with an
// optional APP1 segment (Exif orientation, for one), at quality 95.
template <typename ColourAt>
std::string MakePatternJPEG(int width, int height, ColourAt colour, const std::string& app1 = "") {
  return EncodeTestJPEG(width, height, colour, {.app1 = app1, .quality = 95});
}

struct HeifWriteTarget {
  std::string bytes;
};

inline heif_error AppendHeifBytes(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<HeifWriteTarget*>(userdata)->bytes.append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// A solid-colour HEIC encoded by libheif, or "" when libheif has no HEVC
// encoder on this machine.
inline std::string MakeHEIC(int width, int height, const unsigned char rgb[3]) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return "";
  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) plane[y * stride + x * 3 + c] = rgb[c];
    }
  }
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_context_encode_image(context, image, encoder, nullptr, nullptr);
  heif_encoder_release(encoder);
  heif_writer writer{1, AppendHeifBytes};
  HeifWriteTarget target;
  heif_context_write(context, &writer, &target);
  heif_context_free(context);
  heif_image_release(image);
  return target.bytes;
}

// A HEIC laid out as cameras write it, built box by box: 'ftyp' (brand
// heic), 'meta' (handler 'pict', primary item 1, one 'hvc1' item, and an
// 'iloc' placing that item in 'mdat'), then 'mdat' holding `coded`. No codec
// decodes `coded`, but the structure is whole. `extent_length` is what iloc
// claims the item's length to be (by default coded's).
inline std::string MakeBoxHEIC(const std::string& coded, int64_t extent_length = -1) {
  auto u16 = [](uint32_t v) { return std::string{char(v >> 8), char(v)}; };
  auto u32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto box = [&](const std::string& type, const std::string& contents) {
    return u32(static_cast<uint32_t>(8 + contents.size())) + type + contents;
  };
  const std::string full_v0(4, '\0');  // a full box's version 0 and flags
  const std::string ftyp = box("ftyp", std::string("heic") + u32(0) + "mif1heic");
  const std::string hdlr = box("hdlr", full_v0 + u32(0) + "pict" + std::string(12, '\0') + '\0');
  const std::string pitm = box("pitm", full_v0 + u16(1));
  const std::string infe =
      box("infe", std::string("\2\0\0\0", 4) + u16(1) + u16(0) + "hvc1" + '\0');
  const std::string iinf = box("iinf", full_v0 + u16(1) + infe);
  const size_t iloc_size = 8 + 4 + 2 + 2 + 2 + 2 + 2 + 4 + 4;
  const size_t meta_size = 8 + 4 + hdlr.size() + pitm.size() + iinf.size() + iloc_size;
  const uint32_t data_offset = static_cast<uint32_t>(ftyp.size() + meta_size + 8);
  const uint32_t length = static_cast<uint32_t>(extent_length < 0 ? coded.size() : extent_length);
  // Version 0: 4-byte offsets and lengths, no base offset; one item, one extent.
  const std::string iloc = box("iloc", full_v0 + std::string("\x44\x00", 2) + u16(1) + u16(1) +
                                           u16(0) + u16(1) + u32(data_offset) + u32(length));
  return ftyp + box("meta", full_v0 + hdlr + pitm + iinf + iloc) + box("mdat", coded);
}

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_CLINICALIMAGE_IMAGE_FIXTURES_H_
