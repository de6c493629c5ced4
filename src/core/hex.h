#ifndef CORVANE_CORE_HEX_H_
#define CORVANE_CORE_HEX_H_

#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane {

// The value of one hex digit of either case, or -1.
int HexDigitValue(char c);

// Two lower-case hex digits per byte, high nibble first.
std::string HexEncode(std::string_view bytes);

// Accepts either case. Fails with "encoding/hex: invalid
// byte: U+0078 'x'" for the first bad digit, "encoding/hex: odd length hex
// string" when the digits are otherwise fine but odd in number.
Result<std::string> HexDecode(std::string_view text);

}  // namespace corvane

#endif  // CORVANE_CORE_HEX_H_
