// A JPEG is whole when its markers lead from SOI to EOI inside the file.
#include <algorithm>
#include <cstring>

#include "clinicalimage/convert/image_formats_complete.h"

namespace corvane::clinicalimage::convert {
namespace {

constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;

Error EndsEarly() { return IncompleteImage("JPEG ends before its end marker"); }

// Markers that stand alone, without a length: TEM, RST0-7, SOI, EOI.
bool IsStandalone(unsigned char marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
}

Result<unsigned char> ByteAt(ImageSource& source, uint64_t offset) {
  if (offset >= source.size()) return EndsEarly();
  Result<std::string_view> byte = source.Read(offset, 1);
  if (!byte) return byte.error();
  return static_cast<unsigned char>((*byte)[0]);
}

// The offset of the first 0xFF at or after `from`. Each look ends at the
// next multiple of kMaxRead, so that after a 0xFF stuffed into a scan (one
// in every few hundred bytes) the next look is served from the bytes the
// source holds already rather than reading a whole window again.
Result<uint64_t> FindFF(ImageSource& source, uint64_t from) {
  while (from < source.size()) {
    const uint64_t window_end = (from / ImageSource::kMaxRead + 1) * ImageSource::kMaxRead;
    const std::size_t length =
        static_cast<std::size_t>(std::min<uint64_t>(window_end, source.size()) - from);
    Result<std::string_view> piece = source.Read(from, length);
    if (!piece) return piece.error();
    if (const void* ff = std::memchr(piece->data(), 0xFF, piece->size())) {
      return from + static_cast<uint64_t>(static_cast<const char*>(ff) - piece->data());
    }
    from += length;
  }
  return EndsEarly();
}

// Past the entropy-coded data of a scan that starts at `from`: to the first
// 0xFF that is neither stuffing (FF 00) nor a restart marker (FF D0-D7).
Result<uint64_t> SkipScan(ImageSource& source, uint64_t from) {
  for (;;) {
    Result<uint64_t> ff = FindFF(source, from);
    if (!ff) return ff.error();
    Result<unsigned char> next = ByteAt(source, *ff + 1);
    if (!next) return next.error();
    if (*next != 0x00 && !(*next >= 0xD0 && *next <= 0xD7)) return *ff;
    from = *ff + 2;
  }
}

}  // namespace

Status CheckJpegComplete(ImageSource& source) {
  uint64_t at = 2;  // past SOI
  for (;;) {
    // Bytes other than 0xFF between segments are skipped, as decoders do
    // (with a warning), rather than keeping a readable photo out forever.
    Result<uint64_t> ff = FindFF(source, at);
    if (!ff) return ff.error();
    at = *ff + 1;
    Result<unsigned char> marker = ByteAt(source, at);
    while (marker && *marker == 0xFF) marker = ByteAt(source, ++at);  // fill bytes
    if (!marker) return marker.error();
    ++at;
    if (*marker == kEndOfImage) return OkStatus();
    if (IsStandalone(*marker) || *marker == 0x00) continue;

    // A segment: a two-byte length that counts itself, then its contents.
    // Thumbnails inside APP1 are passed over whole this way.
    if (source.size() - at < 2) return EndsEarly();
    Result<std::string_view> field = source.Read(at, 2);
    if (!field) return field.error();
    const uint64_t length =
        (static_cast<unsigned char>((*field)[0]) << 8) | static_cast<unsigned char>((*field)[1]);
    if (length < 2) return IncompleteImage("JPEG segment has an impossible length");
    if (length > source.size() - at) return EndsEarly();
    at += length;
    if (*marker == kStartOfScan) {
      Result<uint64_t> end = SkipScan(source, at);
      if (!end) return end.error();
      at = *end;
    }
  }
}

}  // namespace corvane::clinicalimage::convert
