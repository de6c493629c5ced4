/*
 * Tests hex encoding, which writes lower-case digits high nibble first, and decoding, which
 * accepts either case and reports the first bad byte as a code point.
 */
#include "core/hex.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HexTest, EncodeIsLowerCaseHighNibbleFirst) {
  EXPECT_EQ(HexEncode(""), "");
  EXPECT_EQ(HexEncode(std::string("\x00\x0f\xf0\xab\xff", 5)), "000ff0abff");
}

TEST(HexTest, DecodeAcceptsEitherCase) {
  auto bytes = HexDecode("00Ff0aBc");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("\x00\xff\x0a\xbc", 4));
  EXPECT_EQ(*HexDecode(""), "");
}

TEST(HexTest, DecodeErrorsNameTheFirstBadByte) {
  struct Case {
    std::string input;
    std::string want;
  };
  // A bad byte is shown as U+ with four hex digits; 0x01 and 0x80 get no quoted form, while a
  // space and 0xE9 do, 0xE9 read as U+00E9 and quoted in UTF-8.
  const Case cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0x12", "encoding/hex: invalid byte: U+0078 'x'"},
      // A bad final digit is reported before the odd length.
      {"abx", "encoding/hex: invalid byte: U+0078 'x'"},
      {"0 ", "encoding/hex: invalid byte: U+0020 ' '"},
      {"0\x01", "encoding/hex: invalid byte: U+0001"},
      {"0\x80", "encoding/hex: invalid byte: U+0080"},
      {"0\xe9", "encoding/hex: invalid byte: U+00E9 '\xc3\xa9'"},
  };
  for (const Case& c : cases) {
    auto result = HexDecode(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error().message(), c.want);
  }
}

}  // namespace
}  // namespace corvane
