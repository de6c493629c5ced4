#ifndef CORVANE_SERVER_BYTE_RANGES_H_
#define CORVANE_SERVER_BYTE_RANGES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Range header of a file request: which bytes of the file to send.
namespace corvane::server {

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;

  std::string ContentRange(int64_t size) const {
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
           std::to_string(size);
  }
};

enum class RangeError { kNone, kInvalid, kNoOverlap };

// Parses a Range header against a content of `size` bytes:
// ranges starting past the end are dropped, and when that leaves none the
// result is kNoOverlap; ends past the end are clamped.
RangeError ParseRanges(std::string_view header, int64_t size, std::vector<ByteRange>* ranges);

}  // namespace corvane::server

#endif  // CORVANE_SERVER_BYTE_RANGES_H_
