#include "agent/base64_image.h"

#include <string_view>

#include "core/base64.h"
#include "core/file.h"
#include "core/strings.h"

namespace corvane::agent {

namespace {

// The extension of the last path element, from its last "."; empty when that
// element has none.
std::string_view Extension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

Result<Base64Image> loadBase64Image(const std::string& filePath) {
  auto bytes = ReadFile(filePath);
  if (!bytes) return bytes.error();
  const bool png = ToLowerASCII(Extension(filePath)) == ".png";
  return Base64Image{Base64Encode(*bytes), png ? "image/png" : "image/jpeg"};
}

}  // namespace corvane::agent
