/*
 * Tests PortableJPEGConverter, which looks at a file's content: a JPEG comes back byte for byte,
 * and a PNG is decoded and re-encoded as a baseline JPEG at quality 95. Anything else is an error,
 * or is handed to an optional fallback JPEGConverter when one is given. CannedConverter plays the
 * fallback, so a result from it is recognisable. Write places each input in a temporary directory
 * because the converter reads from a path. Messages are compared exactly, or by prefix where the
 * decoder's wording varies.
 */
#include "clinicalimage/convert/portable_jpeg_converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "clinicalimage/convert/image_fixtures.h"
#include "support/temp_dir.h"

namespace corvane::clinicalimage::convert {
namespace {

using ::corvane::testing::DecodedJPEG;
using ::corvane::testing::DecodeJPEG;
using ::corvane::testing::MakeJPEG;
using ::corvane::testing::MakePNG;
using ::corvane::testing::PngRecipe;
using ::corvane::testing::TempDir;
using ::corvane::testing::WithPngSize;
using ::corvane::testing::WriteTextFile;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers every call with a fixed conversion, so that a result coming from
// it is recognisable.
class CannedConverter : public JPEGConverter {
 public:
  // The path is echoed into the data, so each test can tell which input reached the fallback.
  Result<JPEGConversion> ConvertToJPEG(const Context&, const std::string& path) const override {
    return JPEGConversion{"canned:" + path, "canned", "0", json::Json{{"from", "fallback"}}};
  }
};

// Returns the written file's path, ready to pass to ConvertToJPEG.
std::string Write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  WriteTextFile(dir.Sub(name), bytes);
  return dir.Sub(name);
}

TEST(PortableJPEGConverterTest, ReturnsJpegInputUnchangedEvenWithAFallback) {
  TempDir dir;
  const unsigned char rgb[3] = {10, 120, 230};
  const std::string jpeg = MakeJPEG(9, 4, rgb);
  PortableJPEGConverter converter(std::make_shared<CannedConverter>());

  // A fallback is present but not consulted: a valid JPEG is copied as is, reported under the
  // portable tool's own name and version.
  Result<JPEGConversion> result =
      converter.ConvertToJPEG(Context::Background(), Write(dir, "photo.jpg", jpeg));

  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->data, jpeg);  // metadata segments included
  EXPECT_EQ(result->tool_name, "libjpeg-turbo");
  EXPECT_EQ(result->tool_version, std::string(kPortableToolVersion));
  // kPortableToolVersion embeds the libpng version the build compiles against, as given by the
  // header macro PNG_LIBPNG_VER_STRING.
  EXPECT_THAT(kPortableToolVersion, HasSubstr("libpng " PNG_LIBPNG_VER_STRING));
  EXPECT_EQ(result->parameters, (json::Json{{"operation", "validated-jpeg-copy"}}));
}

TEST(PortableJPEGConverterTest, ReencodesEveryKindOfPngAsABaselineJpegOfTheSameSize) {
  struct Case {
    const char* name;
    PngRecipe png;
    unsigned char expected[3];  // centre pixel after alpha over white
  };
  // Expected centres follow alpha laid over white: black at alpha 128 gives 255*(1-128/255), about
  // 127, and fully clear pixels come out white. The 1-bit grey value 1 is full white, and 16-bit
  // channels come out at their 8-bit values.
  const Case cases[] = {
      {"rgb", {7, 5, PNG_COLOR_TYPE_RGB, 8, {200, 30, 40, 255}}, {200, 30, 40}},
      {"rgba half", {16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 128}}, {127, 127, 127}},
      {"rgba clear", {3, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 0, 0, 0}}, {255, 255, 255}},
      {"palette", {33, 17, PNG_COLOR_TYPE_PALETTE, 8, {10, 200, 10, 255}}, {10, 200, 10}},
      {"palette trns", {8, 8, PNG_COLOR_TYPE_PALETTE, 4, {0, 0, 0, 0}}, {255, 255, 255}},
      {"grey", {1, 1, PNG_COLOR_TYPE_GRAY, 8, {90, 90, 90, 255}}, {90, 90, 90}},
      {"grey 1-bit", {12, 3, PNG_COLOR_TYPE_GRAY, 1, {1, 1, 1, 255}}, {255, 255, 255}},
      {"grey alpha", {5, 6, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0, 0, 0, 0}}, {255, 255, 255}},
      {"rgb 16", {20, 10, PNG_COLOR_TYPE_RGB, 16, {200, 30, 40, 255}}, {200, 30, 40}},
      {"rgba 16 interlaced",
       {19, 23, PNG_COLOR_TYPE_RGB_ALPHA, 16, {0, 0, 255, 255}, true},
       {0, 0, 255}},
  };
  TempDir dir;
  PortableJPEGConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JPEGConversion> result =
        converter.ConvertToJPEG(Context::Background(), Write(dir, "in.png", MakePNG(c.png)));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->tool_name, "libjpeg-turbo");
    EXPECT_EQ(result->parameters, (json::Json{{"source_format", "png"}, {"quality", 95}}));
    DecodedJPEG jpeg = DecodeJPEG(result->data);
    EXPECT_EQ(jpeg.width, c.png.width);
    EXPECT_EQ(jpeg.height, c.png.height);
    // 0xC0 is the baseline frame marker, and the empty APP marker list shows no metadata segment
    // is written.
    EXPECT_EQ(jpeg.frame_marker, 0xC0);
    EXPECT_TRUE(jpeg.app_markers.empty());
    // A tolerance of four levels allows for JPEG quantisation.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(jpeg.center[i], c.expected[i], 4) << "channel " << i;
  }
}

TEST(PortableJPEGConverterTest, FailsCleanlyOnInputItCannotConvert) {
  const std::string png = MakePNG({40, 30, PNG_COLOR_TYPE_RGB, 8, {1, 2, 3, 255}});
  const std::string heic_like = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(12, '\0');
  // A fixed seed keeps the noise identical on each run; its first byte is then forced to a fixed
  // value.
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (char& b : noise) b = static_cast<char>(rng());
  noise[0] = 0x42;
  const std::string zero_width = WithPngSize(png, 0, 5);
  const std::string huge = WithPngSize(png, 60000, 60000);

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // exact, or a prefix when `prefix` is set
    bool prefix = false;
  };
  // With no fallback, empty input, unknown bytes and a zero-width PNG are all refused as needing a
  // platform converter. Recognised PNGs that cannot be decoded fail in the PNG decoder instead. A
  // 60000x60000 header is refused by its size.
  const Case cases[] = {
      {"heic", heic_like,
       "image format requires an unavailable platform converter: image: unknown format"},
      {"random bytes", noise,
       "image format requires an unavailable platform converter: image: unknown format"},
      {"empty file", "",
       "image format requires an unavailable platform converter: image: unknown format"},
      {"png with zero width", zero_width,
       "image format \"png\" requires an unavailable platform converter"},
      {"truncated png", png.substr(0, png.size() - 30),
       "decode PNG for JPEG conversion: unexpected end of file"},
      {"png with damaged data", png.substr(0, 60) + std::string(png.size() - 60, '\x55'),
       "decode PNG for JPEG conversion: ", true},
      {"png of absurd size", huge,
       "decode PNG for JPEG conversion: image size 60000x60000 is outside the convertible range"},
      {"jpeg header cut short", std::string("\xff\xd8\xff\xe0\x00\x10", 6),
       "image format requires an unavailable platform converter: ", true},
  };
  TempDir dir;
  PortableJPEGConverter converter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<JPEGConversion> result =
        converter.ConvertToJPEG(Context::Background(), Write(dir, "in.bin", c.bytes));
    ASSERT_FALSE(result);
    if (c.prefix) {
      EXPECT_THAT(result.error().message(), StartsWith(c.message));
    } else {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }

  // A path that does not exist fails on reading, before any format check.
  Result<JPEGConversion> missing =
      converter.ConvertToJPEG(Context::Background(), dir.Sub("missing.png"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), StartsWith("read image for portable conversion: "));
}

TEST(PortableJPEGConverterTest, HandsOtherFormatsToTheFallbackUnchanged) {
  TempDir dir;
  PortableJPEGConverter converter(std::make_shared<CannedConverter>());
  // The HEIC-like file and the zero-width PNG, both refused in the previous test, reach the
  // fallback here, and its result comes back untouched.
  const std::string inputs[] = {
      Write(dir, "photo.heic", std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(12, '\0')),
      Write(dir, "empty.png", WithPngSize(MakePNG({1, 5, PNG_COLOR_TYPE_RGB, 8, {}}), 0, 5)),
  };
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    Result<JPEGConversion> result = converter.ConvertToJPEG(Context::Background(), path);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->data, "canned:" + path);
    EXPECT_EQ(result->tool_name, "canned");
    EXPECT_EQ(result->parameters, (json::Json{{"from", "fallback"}}));
  }
}

}  // namespace
}  // namespace corvane::clinicalimage::convert
