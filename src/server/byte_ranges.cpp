#include "server/byte_ranges.h"

#include <climits>
#include <optional>

#include "server/file_conditions.h"
#include "server/http_message.h"

namespace corvane::server {
namespace {

// A signed 64-bit decimal: an optional sign and decimal digits, no blanks;
// nullopt when it does not fit.
std::optional<int64_t> ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) return value == limit ? INT64_MIN : -static_cast<int64_t>(value);
  return static_cast<int64_t>(value);
}

}  // namespace

RangeError ParseRanges(std::string_view header, int64_t size, std::vector<ByteRange>* ranges) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.empty()) return RangeError::kNone;
  if (header.size() < kUnit.size() || !EqualsIgnoreCase(header.substr(0, kUnit.size()), kUnit)) {
    return RangeError::kInvalid;
  }
  bool no_overlap = false;
  std::string_view items = header.substr(kUnit.size());
  for (;;) {
    size_t comma = items.find(',');
    std::string_view item = TrimAsciiSpace(items.substr(0, comma));
    if (!item.empty()) {
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view first = TrimAsciiSpace(item.substr(0, dash));
      std::string_view last = TrimAsciiSpace(item.substr(dash + 1));
      ByteRange r;
      if (first.empty()) {
        // "-n": the last n bytes.
        if (last.empty() || last.front() == '-') return RangeError::kInvalid;
        std::optional<int64_t> n = ParseInt64(last);
        if (!n || *n < 0) return RangeError::kInvalid;
        if (*n > size) n = size;
        r.start = size - *n;
        r.length = size - r.start;
        ranges->push_back(r);
      } else {
        std::optional<int64_t> start = ParseInt64(first);
        if (!start || *start < 0) return RangeError::kInvalid;
        if (*start >= size) {
          no_overlap = true;
        } else {
          r.start = *start;
          if (last.empty()) {
            r.length = size - r.start;
          } else {
            std::optional<int64_t> end = ParseInt64(last);
            if (!end || r.start > *end) return RangeError::kInvalid;
            if (*end >= size) end = size - 1;
            r.length = *end - r.start + 1;
          }
          ranges->push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  if (no_overlap && ranges->empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

}  // namespace corvane::server
