/*
 * Reads the width and height from a JPEG or PNG header, letting libjpeg or libpng parse only the
 * header. Each library reports errors by longjmp. The parsing therefore runs in a separate
 * function whose frame holds only C structs and plain outputs, so a jump skips no destructors, and
 * the caller turns those outputs into a Result. Zero dimensions, which both libraries refuse, are
 * reported as a 0x0 header instead of an error.
 */
#include "clinicalimage/convert/image_header.h"

#include <cstdint>

#include "clinicalimage/convert/jpeg_error_trap.h"
#include "clinicalimage/convert/png_error_trap.h"

namespace corvane::clinicalimage::convert {

namespace {

constexpr std::string_view kPNGSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJPEGSignature("\xff\xd8", 2);

uint32_t BigEndian32(std::string_view bytes) {
  return (uint32_t{static_cast<unsigned char>(bytes[0])} << 24) |
         (uint32_t{static_cast<unsigned char>(bytes[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(bytes[2])} << 8) |
         uint32_t{static_cast<unsigned char>(bytes[3])};
}

// Plain outcome of a libjpeg header read, filled inside the setjmp frame.
struct JpegHeaderRead {
  bool ok = false;
  bool empty = false;
  int width = 0;
  int height = 0;
};

void ReadJPEGHeaderInto(std::string_view data, JpegErrorTrap* trap, JpegHeaderRead* out) {
  jpeg_decompress_struct cinfo;
  cinfo.err = trap->Install();
  // Any libjpeg error returns control here; ok stays false, and the trap keeps the message.
  if (setjmp(trap->jump)) {
    jpeg_destroy_decompress(&cinfo);
    // libjpeg refuses a frame with a zero dimension; it is still a JPEG header.
    out->empty = trap->code == JERR_EMPTY_IMAGE;
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&cinfo, TRUE);
  out->ok = true;
  out->width = static_cast<int>(cinfo.image_width);
  out->height = static_cast<int>(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
}

Result<ImageHeader> ReadJPEGHeader(std::string_view data) {
  JpegErrorTrap trap;
  JpegHeaderRead read;
  ReadJPEGHeaderInto(data, &trap, &read);
  if (read.empty) return ImageHeader{"jpeg", 0, 0};
  // Any other failure, including a truncated header, uses the text the trap recorded.
  if (!read.ok) return Error(trap.message);
  return ImageHeader{"jpeg", read.width, read.height};
}

void ReadPNGHeaderInto(PngErrorTrap* trap, ImageHeader* out, bool* ok) {
  png_structp png = trap->CreateReadStruct();
  if (png == nullptr) {
    std::snprintf(trap->message, sizeof(trap->message), "out of memory");
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(trap->message, sizeof(trap->message), "out of memory");
    return;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_read_info(png, info);
  out->width = static_cast<int>(png_get_image_width(png, info));
  out->height = static_cast<int>(png_get_image_height(png, info));
  *ok = true;
  png_destroy_read_struct(&png, &info, nullptr);
}

Result<ImageHeader> ReadPNGHeader(std::string_view data) {
  // libpng rejects a zero width or height in IHDR outright; look first, so
  // such a file counts as a PNG with an empty dimension.
  if (data.size() >= 24 && BigEndian32(data.substr(8)) == 13 && data.substr(12, 4) == "IHDR" &&
      (BigEndian32(data.substr(16)) == 0 || BigEndian32(data.substr(20)) == 0)) {
    return ImageHeader{"png", 0, 0};
  }
  ImageHeader header{"png", 0, 0};
  bool ok = false;
  PngErrorTrap trap(data);
  ReadPNGHeaderInto(&trap, &header, &ok);
  // An allocation failure or a libpng error leaves ok false; the message is whatever the trap
  // recorded.
  if (!ok) return Error(trap.message);
  return header;
}

}  // namespace

Result<ImageHeader> ReadImageHeader(std::string_view data) {
  // PNG is tested first; the two signatures cannot both match.
  if (data.starts_with(kPNGSignature)) return ReadPNGHeader(data);
  if (data.starts_with(kJPEGSignature)) return ReadJPEGHeader(data);
  return Error("image: unknown format");
}

}  // namespace corvane::clinicalimage::convert
