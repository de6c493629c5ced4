/*
 * Tests the base64 codec: encoding with '=' padding in the alphabet that uses '/', decoding that
 * skips line breaks, errors that give the offset of the offending input byte, and appending to an
 * existing string.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64Test, EncodeVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  // Each vector is decoded back as well, so encode and decode are checked against each other.
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64Test, RoundTripsEveryByte) {
  std::string all;
  // All 256 byte values, including NUL and the high bytes, must survive the round trip.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  auto decoded = Base64Decode(Base64Encode(all));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, all);
}

TEST(Base64Test, DecodeSkipsLineBreaks) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy\n", "foobar"},
      {"Zg=\n=", "f"},  // line breaks may even split the padding
      {"\n", ""},
      {"Zh==", "f"},  // non-zero trailing bits are not checked
  };
  for (const auto& [encoded, plain] : cases) {
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, plain);
  }
}

TEST(Base64Test, DecodeErrorsNameTheInputByte) {
  // An incomplete final group is reported at its first byte (0 for "Zg", 4 for "Zm9vY"); bad
  // padding at the '=' or just past a lone one; a space is not skipped like a line break and fails
  // where it stands.
  const std::pair<std::string, int> cases[] = {
      {"Zg", 0},                                      // missing padding
      {"Z", 0},         {"Zm9vY", 4},    {"Zg=", 3},  // one "=" of two
      {"Zm=v", 2},      {"Z===", 1},     {"Zm9v!", 4},
      {"Zm9v Zm9v", 4}, {"Zg==Zg==", 4},  // data after the padding
      {"Zm9v-_", 4},                      // URL alphabet
  };
  for (const auto& [encoded, offset] : cases) {
    auto decoded = Base64Decode(encoded);
    ASSERT_FALSE(decoded) << encoded;
    EXPECT_EQ(decoded.error().message(),
              "illegal base64 data at input byte " + std::to_string(offset))
        << encoded;
  }
}

TEST(Base64Test, AppendWritesBehindWhatIsThere) {
  std::string url = "data:image/jpeg;base64,";
  // Each call pads its own piece, so "ab" ends in "=" mid-string; an empty piece adds nothing.
  Base64Append("ab", &url);
  Base64Append("", &url);
  Base64Append("cde", &url);
  EXPECT_EQ(url, "data:image/jpeg;base64,YWI=Y2Rl");
}

}  // namespace
}  // namespace corvane
