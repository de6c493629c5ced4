#ifndef CORVANE_CLINICALIMAGE_CONVERT_JPEG_ERROR_TRAP_H_
#define CORVANE_CLINICALIMAGE_CONVERT_JPEG_ERROR_TRAP_H_

// clang-format off
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace corvane::clinicalimage::convert {

// libjpeg reports a fatal error by calling error_exit, which must not return.
// The trap records the message and jumps back to the setjmp of the function
// that drives libjpeg; that function keeps no C++ objects with destructors
// alive across the jump. Warnings are dropped: they are not ours to print.
struct JpegErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  int code = 0;
  char message[JMSG_LENGTH_MAX] = {};

  // Installs the trap as cinfo's error manager.
  jpeg_error_mgr* Install() {
    jpeg_std_error(&manager);
    manager.error_exit = &JpegErrorTrap::Exit;
    manager.output_message = &JpegErrorTrap::Ignore;
    return &manager;
  }

 private:
  [[noreturn]] static void Exit(j_common_ptr cinfo) {
    // The manager is the first member, so the trap starts where it does.
    auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    trap->code = cinfo->err->msg_code;
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
  }
  static void Ignore(j_common_ptr) {}
};

}  // namespace corvane::clinicalimage::convert

#endif  // CORVANE_CLINICALIMAGE_CONVERT_JPEG_ERROR_TRAP_H_
