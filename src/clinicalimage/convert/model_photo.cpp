#include "clinicalimage/convert/model_photo.h"

#include <algorithm>
#include <new>
#include <utility>

#include "clinicalimage/convert/exif_orientation.h"
#include "clinicalimage/convert/heif_converter.h"
#include "clinicalimage/convert/image_header.h"
#include "clinicalimage/convert/image_scale.h"
#include "clinicalimage/convert/jpeg_decode.h"
#include "clinicalimage/convert/jpeg_encode.h"
#include "clinicalimage/convert/png_decode.h"
#include "clinicalimage/store/media_type.h"
#include "core/file.h"
#include "core/quote.h"

namespace corvane::clinicalimage::convert {

namespace {

// HEIF brands sit in the first box; 4 KiB is plenty for every sniffed type.
constexpr size_t kSniffBytes = 4096;

bool TakesUnchanged(PhotoReader reader, std::string_view type) {
  switch (reader) {
    // Anthropic: JPEG, PNG, GIF and WebP. OpenAI: PNG, JPEG, WebP and
    // non-animated GIF.
    case PhotoReader::kAnthropic:
    case PhotoReader::kOpenAI:
      return type == "image/gif" || type == "image/webp";
    // Gemini: PNG, JPEG, WebP, HEIC and HEIF (HEIF is decoded here anyway).
    case PhotoReader::kGemini:
      return type == "image/webp";
    case PhotoReader::kOllama:
      return false;
  }
  return false;
}

Result<RGBImage> Decode(std::string_view bytes, const std::string& type, PixelSize target) {
  if (type == "image/jpeg") return DecodeJPEGAtLeast(bytes, target);
  if (type == "image/png") {
    try {
      return DecodePNG(bytes);
    } catch (const std::bad_alloc&) {
      return Error("out of memory");
    }
  }
  return DecodeHEIFImage(bytes);
}

}  // namespace

PhotoLimits PhotoLimitsFor(PhotoReader reader) {
  switch (reader) {
    // Anthropic scales down any image whose long edge exceeds 1568 px before
    // the model sees it (Claude vision guide, "Evaluate image size").
    case PhotoReader::kAnthropic:
      return {1568, 0};
    // OpenAI's high detail first fits the image in 2048 x 2048, then scales
    // its short side to 768 px (vision guide, "Calculating costs").
    case PhotoReader::kOpenAI:
      return {2048, 768};
    // Gemini cuts images larger than 384 px into 768 x 768 tiles at 258
    // tokens each (Gemini API "Understand and count tokens"); 1536 px keeps a
    // photo within two tiles a side.
    case PhotoReader::kGemini:
      return {1536, 0};
    // Ollama documents no size; the general ceiling.
    case PhotoReader::kOllama:
      return {2048, 0};
  }
  return {2048, 0};
}

Result<ModelPhoto> PrepareModelPhoto(std::string_view bytes, PhotoReader reader) {
  const std::string type =
      store::DetectImageMediaType(bytes.substr(0, std::min(bytes.size(), kSniffBytes)));
  const PhotoLimits limits = PhotoLimitsFor(reader);
  const bool decodable =
      type == "image/jpeg" || type == "image/png" || type == "image/heic" || type == "image/heif";
  if (!decodable) {
    if (!TakesUnchanged(reader, type)) {
      return Error("photo of type " + Quote(type) + " cannot be sent to the model");
    }
    if (bytes.size() > kMaxUnchangedPhotoBytes) {
      return Error("photo of type " + Quote(type) + " is too large to send and cannot be scaled");
    }
    return ModelPhoto{std::string(bytes), type, 0, 0};
  }

  PixelSize stored;
  int orientation = 1;
  if (type == "image/jpeg") {
    Result<JPEGInfo> info = ReadJPEGInfo(bytes);
    if (!info) return info.error().Wrap("read JPEG photo");
    stored = info->size;
    orientation = info->orientation;
  } else if (type == "image/png") {
    Result<ImageHeader> header = ReadImageHeader(bytes);
    if (!header) return header.error().Wrap("read PNG photo");
    stored = {header->width, header->height};
  }
  // The limits bind the long and short sides, which turning does not change.
  const PixelSize target = FitWithin(stored, limits.max_long, limits.max_short);
  if (stored.width > 0 && target == stored && orientation == 1 &&
      bytes.size() <= kMaxUnchangedPhotoBytes) {
    return ModelPhoto{std::string(bytes), type, stored.width, stored.height};
  }

  Result<RGBImage> decoded = Decode(bytes, type, target);
  if (!decoded) return decoded.error().Wrap("decode " + type + " photo");
  // HEIF's size is known only now; libheif has already turned it upright.
  const PixelSize size =
      FitWithin({decoded->width, decoded->height}, limits.max_long, limits.max_short);
  RGBImage image = ApplyOrientation(DownscaleArea(std::move(*decoded), size), orientation);
  Result<std::string> jpeg = EncodeJPEG(image, kModelPhotoQuality);
  if (!jpeg) return jpeg.error().Wrap("encode photo as JPEG");
  return ModelPhoto{std::move(*jpeg), "image/jpeg", image.width, image.height};
}

Result<ModelPhoto> LoadModelPhoto(const std::string& path, PhotoReader reader) {
  Result<std::string> bytes = ReadFile(path);
  if (!bytes) return bytes.error();
  return PrepareModelPhoto(*bytes, reader);
}

Result<agent::PreparedPhoto> ModelPhotoPreparer::Load(const std::string& path,
                                                      PhotoReader reader) const {
  Result<ModelPhoto> photo = LoadModelPhoto(path, reader);
  if (!photo) return photo.error();
  return agent::PreparedPhoto{std::move(photo->data), std::move(photo->media_type)};
}

}  // namespace corvane::clinicalimage::convert
