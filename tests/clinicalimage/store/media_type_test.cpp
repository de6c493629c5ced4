/*
 * Checks DetectImageMediaType on byte prefixes: HEIC and HEIF major brands in an ftyp box are
 * decided first, and anything else goes to a general content sniffer.
 */
#include "clinicalimage/store/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::clinicalimage::store {
namespace {

using namespace std::string_literals;

// Builds an ftyp box of 4-byte size, type, major brand, zeroed minor version and compatible
// brands; Ftyp("heic", "mif1heic") gets size 16 + 8 = 24.
std::string Ftyp(const std::string& major, const std::string& compatible) {
  return "\0\0\0"s + static_cast<char>(16 + compatible.size()) + "ftyp" + major +
         std::string(4, '\0') + compatible;
}

TEST(MediaTypeTest, BrandsFirstThenTheContentSniffer) {
  struct Case {
    std::string prefix;
    const char* want;
  };
  // The major brand alone decides, so mif1 listing heic as compatible still gives image/heif.
  const Case cases[] = {
      {Ftyp("heic", "mif1heic"), "image/heic"},
      {Ftyp("heix", ""), "image/heic"},
      {Ftyp("hevc", ""), "image/heic"},
      {Ftyp("hevx", ""), "image/heic"},
      {Ftyp("mif1", "heic"), "image/heif"},
      {Ftyp("msf1", ""), "image/heif"},
      // Other ISO base-media brands are the sniffer's business.
      {Ftyp("mp42", "mp42isom"), "video/mp4"},
      // Too short to hold a brand.
      {"\0\0\0\x0c"
       "ftypmif"s,
       "application/octet-stream"},
      {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg"},
      {"\x89PNG\r\n\x1a\n...."s, "image/png"},
      {"GIF89a...."s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"BM......"s, "image/bmp"},
      {"just some words"s, "text/plain; charset=utf-8"},
      {"\x01\x02\x03\x00\x05"s, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectImageMediaType(c.prefix), c.want) << c.prefix;
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::store
