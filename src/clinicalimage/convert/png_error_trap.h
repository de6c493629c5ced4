#ifndef CORVANE_CLINICALIMAGE_CONVERT_PNG_ERROR_TRAP_H_
#define CORVANE_CLINICALIMAGE_CONVERT_PNG_ERROR_TRAP_H_

#include <png.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace corvane::clinicalimage::convert {

// libpng reports a fatal error through its error callback, which must not
// return; the trap keeps the message and longjmps to png_jmpbuf. Reading is
// from memory, and running out of bytes is an error instead of a read past
// the buffer. Warnings are dropped.
struct PngErrorTrap {
  const unsigned char* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  char message[256] = {};

  explicit PngErrorTrap(std::string_view bytes)
      : data(reinterpret_cast<const unsigned char*>(bytes.data())), size(bytes.size()) {}

  // A read struct that reports to this trap and reads from its bytes, or null
  // when libpng cannot allocate one.
  png_structp CreateReadStruct() {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngErrorTrap::Fail,
                                             &PngErrorTrap::Warn);
    if (png != nullptr) png_set_read_fn(png, this, &PngErrorTrap::Read);
    return png;
  }

 private:
  [[noreturn]] static void Fail(png_structp png, png_const_charp text) {
    auto* trap = static_cast<PngErrorTrap*>(png_get_error_ptr(png));
    std::snprintf(trap->message, sizeof(trap->message), "%s", text);
    png_longjmp(png, 1);
  }
  static void Warn(png_structp, png_const_charp) {}
  static void Read(png_structp png, png_bytep out, png_size_t length) {
    auto* trap = static_cast<PngErrorTrap*>(png_get_io_ptr(png));
    if (length > trap->size - trap->offset) png_error(png, "unexpected end of file");
    std::memcpy(out, trap->data + trap->offset, length);
    trap->offset += length;
  }
};

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_PNG_ERROR_TRAP_H_
