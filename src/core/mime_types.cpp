/*
 * Maps a file extension to its media type by a case-insensitive linear scan of a fixed table.
 */
#include "core/mime_types.h"

#include <utility>

#include "core/strings.h"

namespace corvane {

std::string_view TypeByExtension(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  // Lowering once lets ".PNG" find the ".png" row, so every row in the table must stay lower case.
  const std::string lowered = ToLowerASCII(extension);
  for (const auto& [ext, type] : kTypes) {
    // The leading dot is part of each key, so "png" without it finds nothing.
    if (lowered == ext) return type;
  }
  // An empty view means no known type.
  return {};
}

}  // namespace corvane
