// A PNG is whole when its chunks lead from the signature to IEND inside the
// file, each with the CRC it was written with.
#include <zlib.h>

#include <algorithm>
#include <string>

#include "clinicalimage/convert/image_formats_complete.h"

namespace corvane::clinicalimage::convert {
namespace {

constexpr uint64_t kSignatureLength = 8;
// A chunk's length, type and CRC around its data.
constexpr uint64_t kChunkOverhead = 12;
constexpr uint64_t kMaxChunkData = 0x7FFFFFFF;

Error EndsEarly() { return IncompleteImage("PNG ends before IEND"); }

// The CRC-32 of [offset, offset + length), read in pieces.
Result<uint32_t> Crc32(ImageSource& source, uint64_t offset, uint64_t length) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  while (length > 0) {
    const std::size_t piece_length =
        static_cast<std::size_t>(std::min<uint64_t>(ImageSource::kMaxRead, length));
    Result<std::string_view> piece = source.Read(offset, piece_length);
    if (!piece) return piece.error();
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(piece->data()),
                  static_cast<uInt>(piece->size()));
    offset += piece_length;
    length -= piece_length;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

Status CheckPngComplete(ImageSource& source) {
  uint64_t at = kSignatureLength;
  for (bool first = true;; first = false) {
    if (source.size() - at < kChunkOverhead) return EndsEarly();
    SourceCursor chunk(source, at, source.size(), "PNG ends before IEND");
    Result<uint64_t> length = chunk.ReadUint(4);
    if (!length) return length.error();
    Result<std::string_view> type_bytes = chunk.ReadBytes(4);
    if (!type_bytes) return type_bytes.error();
    const std::string type = PrintableTag(*type_bytes);
    // A length past the format's limit is as damaged as a bad CRC.
    if (*length > kMaxChunkData) return IncompleteImage("PNG chunk " + type + " is damaged");
    if (*length > source.size() - at - kChunkOverhead) return EndsEarly();

    Result<uint32_t> computed = Crc32(source, at + 4, 4 + *length);
    if (!computed) return computed.error();
    CORVANE_RETURN_IF_ERROR(chunk.Skip(*length));
    Result<uint64_t> stored = chunk.ReadUint(4);
    if (!stored) return stored.error();
    // A file pre-allocated and still being filled shows zeros here.
    if (*stored != *computed) return IncompleteImage("PNG chunk " + type + " is damaged");

    if (first && type != "IHDR") return IncompleteImage("PNG does not start with IHDR");
    if (type == "IEND") return OkStatus();
    at = chunk.position();
  }
}

}  // namespace corvane::clinicalimage::convert
