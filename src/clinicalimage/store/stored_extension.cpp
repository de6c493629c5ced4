/*
 * Picks the extension a stored original gets. PNG, HEIC and HEIF get a fixed one by media type;
 * otherwise it comes from the incoming file name when short and plain.
 */
#include "clinicalimage/store/stored_extension.h"

#include "core/strings.h"

namespace corvane::clinicalimage::store {
namespace {

// The text after the last "." of the last path element, lower case.
std::string NameExtension(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  // Only the last path element counts, so "dir.v2/photo" has no extension rather than "v2/photo".
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ToLowerASCII(file_name.substr(dot + 1));
}

bool IsPlainExtension(std::string_view ext) {
  if (ext.empty() || ext.size() > 10) return false;
  for (char c : ext) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

std::string StoredExtension(std::string_view file_name, std::string_view media_type) {
  if (media_type == "image/png") return ".png";
  if (media_type == "image/heic") return ".heic";
  if (media_type == "image/heif") return ".heif";
  const std::string ext = NameExtension(file_name);
  // "IMG.JPEG" gives ".jpeg" and "scan.jpe" gives ".jpg"; for other types a name ending in "."
  // yields an empty extension and so ".bin".
  if (media_type == "image/jpeg") return ext == "jpg" || ext == "jpeg" ? "." + ext : ".jpg";
  return IsPlainExtension(ext) ? "." + ext : ".bin";
}

}  // namespace corvane::clinicalimage::store
