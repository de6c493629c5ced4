/*
 * Draws bytes from getrandom and shapes them into hex identifiers and version-4 UUIDs; every
 * generator fills its bytes through RandomBytes and returns that error unchanged.
 */
#include "core/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/hex.h"

namespace corvane {
namespace {

template <std::size_t N>
Result<std::string> RandomHex() {
  std::array<unsigned char, N> bytes;
  CORVANE_RETURN_IF_ERROR(RandomBytes(bytes));
  // N bytes become 2N hex digits.
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

}  // namespace

Status RandomBytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may return fewer bytes than asked or be interrupted, so the loop keeps filling
    // from where it stopped.
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return OkStatus();
}

Result<std::string> NewIdentity() { return RandomHex<32>(); }

Result<std::string> RandomID() { return RandomHex<16>(); }

Result<std::string> NewUUID() {
  std::array<unsigned char, 16> b;
  CORVANE_RETURN_IF_ERROR(RandomBytes(b));
  // Sets the top nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, as RFC 4122
  // requires for random UUIDs.
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // variant 10
  const std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(b.data()), 16));
  // Cuts the 32 hex digits 8-4-4-4-12, so byte 6 lands at the start of the third group and every
  // UUID shows "4" there.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace corvane
