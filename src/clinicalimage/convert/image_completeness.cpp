/*
 * Picks a completeness check from the first bytes, up to 16 of them, and runs it over a file or an
 * in-memory buffer. JPEG is tried before PNG, then HEIF by its media type. Anything else,
 * including an empty file, fails as incomplete.
 */
#include "clinicalimage/convert/image_completeness.h"

#include <algorithm>
#include <memory>

#include "clinicalimage/convert/image_formats_complete.h"
#include "clinicalimage/convert/image_source.h"
#include "clinicalimage/store/media_type.h"

namespace corvane::clinicalimage::convert {
namespace {

constexpr std::string_view kJpegStart("\xFF\xD8", 2);
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

Status CheckSource(ImageSource& source) {
  const std::size_t prefix_length = static_cast<std::size_t>(std::min<uint64_t>(source.size(), 16));
  Result<std::string_view> prefix = source.Read(0, prefix_length);
  if (!prefix) return prefix.error();
  if (prefix->starts_with(kJpegStart)) return CheckJpegComplete(source);
  if (prefix->starts_with(kPngSignature)) return CheckPngComplete(source);
  if (!store::HeifMediaType(*prefix).empty()) return CheckHeifComplete(source);
  return IncompleteImage("not a JPEG, PNG or HEIC image");
}

}  // namespace

Status CheckImageComplete(const std::string& path) {
  Result<std::unique_ptr<FileImageSource>> source = FileImageSource::Open(path);
  if (!source) return source.error();
  // The opened source is held by the unique_ptr for the duration of the check and released on
  // return.
  return CheckSource(**source);
}

Status CheckImageDataComplete(std::string_view data) {
  MemoryImageSource source(data);
  return CheckSource(source);
}

}  // namespace corvane::clinicalimage::convert
