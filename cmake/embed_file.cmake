# Turns a file into C++ source: a byte array and a function returning it as a
# std::string_view. Run with:
#   cmake -DINPUT=<file> -DOUTPUT=<cpp> -DHEADER=<include> -DNAMESPACE=<ns>
#         -DFUNCTION=<name> -P cmake/embed_file.cmake
# Bytes, not a raw string literal, so that no content can end the literal.
foreach(var INPUT OUTPUT HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# Sixteen bytes per line, then each byte as 0xNN.
string(REPEAT "[0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

get_filename_component(input_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
"// Generated from ${input_name} at build time; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

namespace {

// One trailing zero keeps the array non-empty for an empty file.
constexpr unsigned char kBytes[] = {
${bytes}0x00};

}  // namespace

std::string_view ${FUNCTION}() {
  return std::string_view(reinterpret_cast<const char*>(kBytes), ${size});
}

}  // namespace ${NAMESPACE}
")
