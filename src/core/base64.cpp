#include "core/base64.h"

#include <array>
#include <cstdint>

namespace corvane {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeMap() {
  std::array<std::uint8_t, 256> map{};
  for (auto& entry : map) entry = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) map[static_cast<unsigned char>(kAlphabet[i])] = i;
  return map;
}
constexpr std::array<std::uint8_t, 256> kDecodeMap = MakeDecodeMap();

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

Error Corrupt(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

// Decodes one quantum of up to four symbols starting at *si, appending its
// bytes. An error names the offset of the first byte that cannot be part of
// a valid quantum, counting every input byte.
Status DecodeQuantum(std::string_view src, std::size_t* si, std::string* out) {
  std::uint8_t buf[4] = {0, 0, 0, 0};
  std::size_t len = 4;
  for (std::size_t j = 0; j < 4; ++j) {
    if (*si == src.size()) {
      if (j == 0) return OkStatus();
      return Corrupt(*si - j);  // padding is required
    }
    const char in = src[*si];
    ++*si;
    const std::uint8_t value = kDecodeMap[static_cast<unsigned char>(in)];
    if (value != kInvalid) {
      buf[j] = value;
      continue;
    }
    if (IsNewline(in)) {
      --j;
      continue;
    }
    if (in != '=' || j < 2) return Corrupt(*si - 1);
    if (j == 2) {  // "==" expected; the first "=" is consumed
      while (*si < src.size() && IsNewline(src[*si])) ++*si;
      if (*si == src.size()) return Corrupt(src.size());
      if (src[*si] != '=') return Corrupt(*si - 1);
      ++*si;
    }
    while (*si < src.size() && IsNewline(src[*si])) ++*si;
    if (*si < src.size()) return Corrupt(*si);  // trailing garbage after padding
    len = j;
    break;
  }
  const std::uint32_t v = (std::uint32_t{buf[0]} << 18) | (std::uint32_t{buf[1]} << 12) |
                          (std::uint32_t{buf[2]} << 6) | std::uint32_t{buf[3]};
  const char bytes[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out->append(bytes, len - 1);
  return OkStatus();
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  Base64Append(bytes, &out);
  return out;
}

void Base64Append(std::string_view bytes, std::string* out) {
  // Written in place: photos are megabytes, and a check per character shows.
  const std::size_t start = out->size();
  out->resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out->data() + start;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) {
    return std::uint32_t{static_cast<unsigned char>(bytes[k])};
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t si = 0;
  while (si < text.size()) {
    CORVANE_RETURN_IF_ERROR(DecodeQuantum(text, &si, &out));
  }
  return out;
}

}  // namespace corvane
